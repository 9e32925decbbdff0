#!/usr/bin/env bash
# The demo co-simulation: builds everything, starts the Zelmar host with a Vindar server, runs the FIR
# filter's Verilog test bench against its Zelmar reference model and prints the verdict.
#   tools/run.sh [--pipe] [--samples N] [--model NAME]
# Over TCP (a free port the system picks) unless --pipe is given. Exits 0 when no sample mismatched.
set -euo pipefail
cd "$(dirname "$0")/.."
transport=socket samples=1000 model=fir
usage() {
  [[ -z ${1:-} ]] || echo "run.sh: $1" >&2
  echo "usage: tools/run.sh [--pipe] [--samples N] [--model NAME]   (N: a whole number, at least 1)" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --pipe) transport=pipe ;;
    --samples)
      (($# >= 2)) || usage "--samples needs a count"
      # A run that compares nothing checks nothing, so it is refused rather than passed.
      [[ $2 =~ ^[0-9]{1,9}$ ]] && ((10#$2 >= 1)) || usage "--samples $2 is not a count of at least 1"
      samples=$((10#$2)); shift ;;
    --model)
      (($# >= 2)) && [[ -n $2 ]] || usage "--model needs a function name"
      model="$2"; shift ;;
    *) usage "unknown option $1" ;;
  esac
  shift
done
for tool in iverilog vvp; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (apt-get install iverilog)" >&2; exit 2; }
done

cmake -S . -B build -G Ninja >/dev/null
cmake --build build >/dev/null
out=build/fir
mkdir -p "$out"
iverilog -o "$out/fir_tb.vvp" examples/fir/fir_tb.v examples/fir/fir.v examples/fir/fir_model.v

log="$out/zelmar.log"
if [[ $transport == socket ]]; then
  server="vindar('socket', 0)"
else
  server="vindar()"
fi
build/bin/zelmar -e "$server" -e "pause(Inf)" >"$log" 2>&1 &
host=$!
trap 'kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true' EXIT

# The host prints its status line once the server listens; give it ten seconds.
for _ in $(seq 100); do
  grep -q "is running" "$log" && break
  kill -0 "$host" 2>/dev/null || { cat "$log" >&2; echo "run.sh: the Zelmar host ended early" >&2; exit 1; }
  sleep 0.1
done
grep -q "is running" "$log" || { cat "$log" >&2; echo "run.sh: no Vindar server after 10 s" >&2; exit 1; }
if [[ $transport == socket ]]; then
  port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$log" | head -1)
  options="-socket 127.0.0.1:$port"
else
  options="-pipe"
fi

status=0
timeout 600 vvp -n -M build/bin -m tresso "$out/fir_tb.vvp" "+vindar=$options" "+samples=$samples" \
  "+model=$model" "+vcd=$out/fir.vcd" >"$out/vvp.log" 2>&1 || status=$?
grep -v "^VCD info" "$out/vvp.log" || true
verdict=$(grep "^fir: " "$out/vvp.log" || true)
echo "waveform: $out/fir.vcd (over ${options})"
if ((status != 0)) || [[ -z $verdict ]]; then
  echo "run.sh: the simulation failed (exit $status)" >&2
  exit 1
fi
[[ $verdict == *", 0 mismatches"* ]]
