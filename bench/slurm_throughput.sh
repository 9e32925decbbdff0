#!/usr/bin/env bash
# Throughput of a regression as one Slurm job array on this machine against ctest -j on the same
# machine: the same N co-simulations (the model template's mac, each with a host of its own, C cycles
# each), run in turns (ctest, the array one test a task, the array in P shards, and again), so that
# both meet the same load from whatever else runs here. For each run: the wall time, the tests per
# second, and the processor time (user + system) of the co-simulations themselves and of the Slurm
# daemons. Needs root and slurm-wlm and munge: it starts a cluster of its own (tools/slurm-cluster).
#   bench/slurm_throughput.sh [N [CYCLES [P]]]      (default 64 tests, 100000 cycles, P = nproc)
set -uo pipefail
cd "$(dirname "$0")/.."
tests=${1:-64} cycles=${2:-100000} jobs=${3:-$(nproc)}
for n in "$tests" "$cycles" "$jobs"; do
  [[ $n =~ ^[0-9]+$ ]] && ((n > 0)) || { echo "usage: $0 [TESTS [CYCLES [PARALLEL]]] (whole numbers above 0)" >&2; exit 2; }
done
build=${VINDAR_BUILD:-$PWD/build}
dir="$(mktemp -d "${TMPDIR:-/tmp}/vindar-slurm-bench-XXXXXX")" || exit 1
chmod 755 "$dir"
trap 'tools/slurm-cluster stop "$dir/cluster"; rm -rf "$dir"' EXIT
tools/slurm-cluster start "$dir/cluster" >"$dir/start.log" 2>&1 || { cat "$dir/start.log" >&2; exit 1; }
export SLURM_CONF="$dir/cluster/slurm.conf"
source tools/mac_model.sh
mac_model "$dir/models" "$build" || exit 1

# The suite as ctest reads it, written straight as a CTestTestfile: each test one co-simulation,
# timed by /usr/bin/time into a file of its own, whoever runs it.
suite="$dir/suite"
mkdir -p "$suite" "$dir/times"
for ((i = 1; i <= tests; i++)); do
  echo "add_test(mac_$i /usr/bin/time -f \"%U %S\" -o $dir/times/RUN.mac_$i $build/bin/vindar-cosim --path $dir/models --path $build/bin --verdict \"0 mismatches\" -- vvp -n -M $build/bin -m tresso $dir/models/mac_tb.vvp +vindar={vindar} +seed=$i +cycles=$cycles)"
done >"$suite/CTestTestfile.cmake.in"

daemon_cpu() {  # the processor seconds slurmctld and slurmd have used so far
  local ticks=0 pid
  for daemon in slurmctld slurmd; do
    pid=$(cat "$dir/cluster/$daemon.pid")
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "scale=2; $ticks / $(getconf CLK_TCK)" | bc
}

measure() {  # measure NAME COMMAND...: one run of the suite
  local name="$1"
  shift
  sed "s/RUN/$name/" "$suite/CTestTestfile.cmake.in" >"$suite/CTestTestfile.cmake"
  local before after start end
  before=$(daemon_cpu)
  start=$(date +%s.%N)
  "$@" >"$dir/$name.log" 2>&1 || { echo "$name failed:" >&2; tail -n 20 "$dir/$name.log" >&2; }
  end=$(date +%s.%N)
  after=$(daemon_cpu)
  local cpu count
  cpu=$(cat "$dir"/times/"$name".* 2>/dev/null | awk '{s += $1 + $2} END {printf "%.1f", s}')
  count=$(ls "$dir"/times/"$name".* 2>/dev/null | wc -l)
  printf "%-22s %3d tests  %7.2f s wall  %6.2f tests/s  %7s s cpu in the co-simulations  %5.2f s cpu in the daemons\n" \
    "$name" "$count" "$(echo "$end - $start" | bc)" "$(echo "$count / ($end - $start)" | bc -l)" "$cpu" \
    "$(echo "$after - $before" | bc)"
}

echo "$tests co-simulations of $cycles cycles, $jobs at a time, on $(nproc) processors (load $(cut -d' ' -f1-3 /proc/loadavg))"
for round in 1 2; do
  measure "ctest-j$jobs-$round" ctest --test-dir "$suite" -j "$jobs"
  measure "array-one-each-$round" "$build/bin/vindar-regress" --build "$suite" --max-running "$jobs" --output "$dir/a.xml"
  measure "array-$jobs-shards-$round" "$build/bin/vindar-regress" --build "$suite" --tasks "$jobs" --output "$dir/b.xml"
done
echo "load afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
