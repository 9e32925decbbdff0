#!/usr/bin/env bash
# The pattern detector example's wall time per simulated cycle in GHDL: the test bench with its model
# in VHDL (plain: a second detector), and in Zelmar through libtresso-ghdl.so over TCP and over the
# pipe.
#   bench/ghdl_cosim.sh [CYCLES]      (default 20000, at least 2)
# Measured as bench/vpi_cosim.sh measures the FIR example: each figure is (time of N cycles - time of
# 1 cycle) / (N - 1), each time the best of three runs, so start-up (elaboration, connecting) is left
# out; N starts at CYCLES and doubles until the cycles cost at least as much as the start-up. Each row
# says which N it needed.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: bench/ghdl_cosim.sh [CYCLES]   (a whole number of cycles, at least 2)" >&2; exit 2; }
(($# <= 1)) || usage
cycles=${1:-20000}
[[ $cycles =~ ^[0-9]{1,9}$ ]] && ((10#$cycles >= 2)) || usage
cycles=$((10#$cycles))
max_cycles=$((cycles * 1024))
command -v ghdl >/dev/null || { echo "ghdl_cosim.sh: ghdl not found (apt-get install ghdl)" >&2; exit 2; }
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target zelmar vindar detector tresso_ghdl tresso_vhdl >/dev/null
out=build/bench-ghdl
mkdir -p "$out"
d=examples/detector
ghdl -a --std=08 -Pbuild/bin/vhdl --workdir="$out" $d/detector_types.vhd $d/detector.vhd $d/detector_model.vhd \
  $d/detector_tb.vhd
ghdl_run=(env "LD_LIBRARY_PATH=build/bin" ghdl -r --std=08 -Pbuild/bin/vhdl "--workdir=$out" detector_tb)

first=$cycles most=$max_cycles me=ghdl_cosim.sh count_arg="-gcycles=%d"
verdict="^detector: %d cycles compared, 0 mismatches"
source bench/cosim_timing.sh

plain=$(per_cycle "${ghdl_run[@]}" -gvhdl_model=true)

start_host "vindar('socket', 0)"
port=$(host_port)
tcp=$(per_cycle "${ghdl_run[@]}" "-gvindar=-socket 127.0.0.1:$port")
stop_host

start_host "vindar()"
pipe=$(per_cycle "${ghdl_run[@]}" "-gvindar=-pipe")
stop_host

row() {
  printf "%-28s %10.1f %12.1f %10s\n" "$1" "$(us "$2")" "$(echo "$(us "$2") / $(us "$plain")" | bc -l)" "${2##* }"
}
echo "Pattern detector example (GHDL $(ghdl --version | sed -n '1s/^GHDL \([0-9.]*\).*/\1/p')): wall time per simulated cycle"
printf "%-28s %10s %12s %10s\n" "model" "us/cycle" "x plain" "cycles"
row "VHDL (plain)" "$plain"
row "Zelmar over TCP" "$tcp"
row "Zelmar over the pipe" "$pipe"
printf "pipe / TCP %.2f\n" "$(echo "$(us "$pipe") / $(us "$tcp")" | bc -l)"
