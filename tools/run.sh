#!/usr/bin/env bash
# The demo co-simulation: builds what it needs, starts the Zelmar host with a Vindar server, runs the
# FIR filter's Verilog test bench against its Zelmar reference model and prints the verdict; with
# --sim ghdl, the pattern detector's VHDL test bench in GHDL instead.
#   tools/run.sh [--sim icarus|verilator|ghdl] [--pipe] [--samples N] [--model NAME]
# In Icarus unless --sim says otherwise; over TCP (a free port the system picks) unless --pipe is
# given. Exits 0 when no sample mismatched.
set -euo pipefail
cd "$(dirname "$0")/.."
transport=socket samples=1000 model="" sim=icarus
usage_text="usage: tools/run.sh [--sim icarus|verilator|ghdl] [--pipe] [--samples N] [--model NAME]
  (N: a whole number, at least 1)
  Builds the demo, runs the FIR filter's test bench in Icarus (or verilated, with --sim verilator)
  against the Zelmar model NAME (fir; firfault has a coefficient wrong) over TCP, or the local pipe
  with --pipe, and prints the verdict. --sim ghdl runs the pattern detector's VHDL test bench in GHDL
  instead, N cycles against NAME (detector; detectorfault misses overlapping patterns).
  --help: this text; --version: the version."
usage() {
  [[ -z ${1:-} ]] || echo "run.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
while (($#)); do
  case "$1" in
    --pipe) transport=pipe ;;
    --sim)
      (($# >= 2)) && [[ $2 == icarus || $2 == verilator || $2 == ghdl ]] || usage "--sim needs icarus, verilator or ghdl"
      sim="$2"; shift ;;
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
design=fir
if [[ $sim == icarus ]]; then
  for tool in iverilog vvp; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool not found (apt-get install iverilog)" >&2; exit 2; }
  done
  binding=(tresso_vpi) binding_text=tresso.vpi
elif [[ $sim == verilator ]]; then
  command -v verilator >/dev/null || { echo "run.sh: verilator not found (apt-get install verilator)" >&2; exit 2; }
  binding=(fir_tb_verilator) binding_text="the verilated test bench"
else
  command -v ghdl >/dev/null || { echo "run.sh: ghdl not found (apt-get install ghdl)" >&2; exit 2; }
  design=detector binding=(tresso_ghdl tresso_vhdl) binding_text="libtresso-ghdl.so and the VHDL library tresso"
fi
model=${model:-$design}

# Only what the demo runs: the host, the server module, the two models and the binding. The first
# build takes a minute or two, so it says how far it is. A build folder configured before keeps its
# generator and options (a demo-only one: cmake -S . -B build -DVINDAR_BUILD_TESTS=OFF
# -DVINDAR_BUILD_BENCHMARKS=OFF); a new one takes Ninja where it is installed.
echo "run.sh: building zelmar, vindar.zex, $design.zex and $binding_text in build/"
configure=(cmake -S . -B build)
if [[ ! -f build/CMakeCache.txt ]] && command -v ninja >/dev/null; then configure+=(-G Ninja); fi
configured=$("${configure[@]}" 2>&1) || { echo "$configured" >&2; echo "run.sh: cmake could not configure build/" >&2; exit 1; }
cmake --build build --target zelmar vindar "$design" "${design}fault" "${binding[@]}" 2>&1 | {
  shown=0
  while IFS= read -r line; do
    # Ninja counts its steps ([12/80]), Make its share of the targets ([ 15%]).
    percent=-1
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      percent=$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
    elif [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      percent=$((10#${BASH_REMATCH[1]}))
    fi
    if ((percent >= 0)); then
      if ((percent >= shown + 20)); then shown=$percent; echo "run.sh: built $percent%"; fi
    elif [[ $line == *error* || $line == FAILED* ]]; then
      echo "$line" >&2
    fi
  done
}
((PIPESTATUS[0] == 0)) || { echo "run.sh: the build failed" >&2; exit 1; }
out=build/$design
mkdir -p "$out"
if [[ $sim == icarus ]]; then
  iverilog -o "$out/fir_tb.vvp" examples/fir/fir_tb.v examples/fir/fir.v examples/fir/fir_model.v
elif [[ $sim == ghdl ]]; then
  # The test bench and its design, analysed against the VHDL library tresso into a work library here.
  d=examples/detector
  ghdl -a --std=08 -Pbuild/bin/vhdl --workdir="$out" $d/detector_types.vhd $d/detector.vhd \
    $d/detector_model.vhd $d/detector_tb.vhd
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
if [[ $sim == icarus ]]; then
  vcd=$out/fir.vcd log=$out/vvp.log
  timeout 600 vvp -n -M build/bin -m tresso "$out/fir_tb.vvp" "+vindar=$options" "+samples=$samples" \
    "+model=$model" "+vcd=$vcd" >"$log" 2>&1 || status=$?
elif [[ $sim == ghdl ]]; then
  # GHDL finds the package's foreign library on the library path. The .ghw waveform keeps the
  # state's labels.
  vcd=$out/detector.ghw log=$out/ghdl.log
  LD_LIBRARY_PATH=build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} timeout 600 ghdl -r --std=08 -Pbuild/bin/vhdl \
    --workdir="$out" detector_tb "-gvindar=$options" "-gcycles=$samples" "-gmodel=$model" --wave="$vcd" \
    >"$log" 2>&1 || status=$?
else
  # Verilator takes no system task of ours: the generic main binds the model's shell instead.
  vcd=$out/fir_verilator.vcd log=$out/verilator.log
  timeout 600 build/bin/fir_tb_verilator --zelmarcp fir_tb.model "$model" "$options -rising clk" \
    "+samples=$samples" "+vcd=$vcd" >"$log" 2>&1 || status=$?
fi
grep -v "^VCD info\|Verilog \$finish" "$log" || true
verdict=$(grep "^$design: " "$log" || true)
echo "waveform: $vcd (over ${options}); to look at it: gtkwave $vcd"
if ((status != 0)) || [[ -z $verdict ]]; then
  echo "run.sh: the simulation failed (exit $status)" >&2
  exit 1
fi
[[ $verdict == *", 0 mismatches"* ]]
