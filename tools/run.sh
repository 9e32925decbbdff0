#!/usr/bin/env bash
# The demo co-simulation: builds what it needs, starts the Zelmar host with a Vindar server, runs the
# FIR filter's Verilog test bench against its Zelmar reference model and prints the verdict.
#   tools/run.sh [--pipe] [--samples N] [--model NAME]
# Over TCP (a free port the system picks) unless --pipe is given. Exits 0 when no sample mismatched.
set -euo pipefail
cd "$(dirname "$0")/.."
transport=socket samples=1000 model=fir
usage_text="usage: tools/run.sh [--pipe] [--samples N] [--model NAME]   (N: a whole number, at least 1)
  Builds the demo, runs the FIR filter's test bench in Icarus against the Zelmar model NAME (fir;
  firfault has a coefficient wrong) over TCP, or the local pipe with --pipe, and prints the verdict.
  --help: this text; --version: the version."
usage() {
  [[ -z ${1:-} ]] || echo "run.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --pipe) transport=pipe ;;
    --help) echo "$usage_text"; exit 0 ;;
    --version) echo "run.sh (Vindar) $(sed -n 's/^project(vindar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"; exit 0 ;;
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

# Only what the demo runs: the host, the server module, the two models and the binding. The first
# build takes a minute or two, so it says how far it is.
echo "run.sh: building zelmar, vindar.zex, fir.zex and tresso.vpi in build/"
if [[ -f build/CMakeCache.txt ]]; then cmake build >/dev/null; else cmake -S . -B build -G Ninja >/dev/null; fi
cmake --build build --target zelmar vindar fir firfault tresso_vpi 2>&1 | {
  shown=0
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
      if ((percent >= shown + 20)); then shown=$percent; echo "run.sh: built $percent%"; fi
    elif [[ $line == *error* || $line == FAILED* ]]; then
      echo "$line" >&2
    fi
  done
}
((PIPESTATUS[0] == 0)) || { echo "run.sh: the build failed" >&2; exit 1; }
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
echo "waveform: $out/fir.vcd (over ${options}); to look at it: gtkwave $out/fir.vcd"
if ((status != 0)) || [[ -z $verdict ]]; then
  echo "run.sh: the simulation failed (exit $status)" >&2
  exit 1
fi
[[ $verdict == *", 0 mismatches"* ]]
