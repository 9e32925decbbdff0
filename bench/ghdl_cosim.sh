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

# Seconds of one run, failing when the test bench does not report a clean verdict.
run_once() {
  local n=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" "-gcycles=$n" >"$out/last.log" 2>&1 || true
  end=$(date +%s.%N)
  grep -q "^detector: $n cycles compared, 0 mismatches" "$out/last.log" || { cat "$out/last.log" >&2; return 1; }
  echo "$end - $start" | bc -l
}
best_of_three() {
  local best="" t
  for _ in 1 2 3; do
    t=$(run_once "$@")
    if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}
# Microseconds per cycle of a command, then the cycle count it took: "US N".
per_cycle() {
  local one full n=$cycles
  one=$(best_of_three 1 "$@")
  while :; do
    full=$(best_of_three "$n" "$@")
    if (($(echo "$full - $one >= $one" | bc -l))); then break; fi
    if ((n * 2 > max_cycles)); then
      echo "ghdl_cosim.sh: $* still costs less per $n cycles than its start-up; no figure" >&2
      return 1
    fi
    n=$((n * 2))
  done
  echo "$(echo "($full - $one) * 1000000 / ($n - 1)" | bc -l) $n"
}
us() { echo "${1%% *}"; }
host_pid=""
stop_host() {
  if [[ -n $host_pid ]]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  host_pid=""
}
trap stop_host EXIT
start_host() {
  build/bin/zelmar -e "$1" -e "pause(Inf)" >"$out/zelmar.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 100); do grep -q "is running" "$out/zelmar.log" && return 0; sleep 0.1; done
  cat "$out/zelmar.log" >&2
  return 1
}

plain=$(per_cycle "${ghdl_run[@]}" -gvhdl_model=true)

start_host "vindar('socket', 0)"
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$out/zelmar.log" | head -1)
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
