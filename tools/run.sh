#!/usr/bin/env bash
# The demo co-simulation: builds what it needs, starts the Zelmar host with a Vindar server, runs the
# FIR filter's Verilog test bench against its Zelmar reference model and prints the verdict; with
# --ghdl, the pattern detector's VHDL test bench in GHDL instead.
#   tools/run.sh [--ghdl] [--pipe] [--samples N] [--model NAME]
# Over TCP (a free port the system picks) unless --pipe is given. Exits 0 when no sample mismatched.
set -euo pipefail
cd "$(dirname "$0")/.."
transport=socket samples=1000 model="" design=fir
usage_text="usage: tools/run.sh [--ghdl] [--pipe] [--samples N] [--model NAME]   (N: a whole number, at least 1)
  Builds the demo, runs the FIR filter's test bench in Icarus against the Zelmar model NAME (fir;
  firfault has a coefficient wrong) over TCP, or the local pipe with --pipe, and prints the verdict.
  --ghdl: the pattern detector's VHDL test bench in GHDL instead, against NAME (detector;
  detectorfault misses overlapping patterns), N cycles.
  --help: this text; --version: the version."
usage() {
  [[ -z ${1:-} ]] || echo "run.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --pipe) transport=pipe ;;
    --ghdl) design=detector ;;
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
if [[ $design == detector ]]; then
  tools=(ghdl) package=ghdl targets=(zelmar vindar detector detectorfault tresso_ghdl tresso_vhdl)
  built="zelmar, vindar.zex, detector.zex, libtresso-ghdl.so and the VHDL library tresso"
else
  tools=(iverilog vvp) package=iverilog targets=(zelmar vindar fir firfault tresso_vpi)
  built="zelmar, vindar.zex, fir.zex and tresso.vpi"
fi
model=${model:-$design}
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (apt-get install $package)" >&2; exit 2; }
done

# Only what the demo runs: the host, the server module, the two models and the binding. The first
# build takes a minute or two, so it says how far it is.
echo "run.sh: building $built in build/"
if [[ -f build/CMakeCache.txt ]]; then cmake build >/dev/null; else cmake -S . -B build -G Ninja >/dev/null; fi
cmake --build build --target "${targets[@]}" 2>&1 | {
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
out=build/$design
mkdir -p "$out"
if [[ $design == detector ]]; then
  # The test bench and its design, analysed against the VHDL library tresso into a work library here.
  d=examples/detector
  ghdl -a --std=08 -Pbuild/bin/vhdl --workdir="$out" $d/detector_types.vhd $d/detector.vhd \
    $d/detector_model.vhd $d/detector_tb.vhd
else
  iverilog -o "$out/fir_tb.vvp" examples/fir/fir_tb.v examples/fir/fir.v examples/fir/fir_model.v
fi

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
if [[ $design == detector ]]; then
  # GHDL finds the package's foreign library on the library path. The .ghw waveform keeps the
  # state's labels.
  LD_LIBRARY_PATH=build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 600 ghdl -r --std=08 -Pbuild/bin/vhdl \
    --workdir="$out" detector_tb "-gvindar=$options" "-gcycles=$samples" "-gmodel=$model" \
    --wave="$out/detector.ghw" >"$out/ghdl.log" 2>&1 || status=$?
  cat "$out/ghdl.log"
  verdict=$(grep "^detector: " "$out/ghdl.log" || true)
  echo "waveform: $out/detector.ghw (over ${options}); to look at it: gtkwave $out/detector.ghw"
  if ((status != 0)) || [[ -z $verdict ]]; then
    echo "run.sh: the simulation failed (exit $status)" >&2
    exit 1
  fi
  [[ $verdict == *", 0 mismatches" ]]
  exit
fi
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
