# cosim_timing.sh: how the co-simulation benchmarks time a test bench, sourced by bench/vpi_cosim.sh
# and bench/ghdl_cosim.sh. Each figure is (time of N cycles - time of 1 cycle) / (N - 1), each time
# the best of three runs, so start-up (loading, elaboration, connecting) is left out; N starts at
# $first and doubles until the cycles cost at least as much as the start-up, up to $most.
#
# The sourcing script sets first, most, out (its scratch folder), me (its name, for messages),
# count_arg (the printf form of the argument that sets the count, e.g. "+samples=%d") and verdict
# (the printf form of the line a clean run of N cycles prints, a grep pattern).

# Seconds of one run, failing when the test bench does not report a clean verdict.
run_once() {
  local n=$1; shift
  local start end
  local count verdict_line
  count=$(printf -- "$count_arg" "$n")
  verdict_line=$(printf -- "$verdict" "$n")
  start=$(date +%s.%N)
  "$@" "$count" >"$out/last.log" 2>&1 || true
  end=$(date +%s.%N)
  grep -q "$verdict_line" "$out/last.log" || { cat "$out/last.log" >&2; return 1; }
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
  local one full n=$first
  one=$(best_of_three 1 "$@")
  while :; do
    full=$(best_of_three "$n" "$@")
    # The cycles alone must take at least as long as the one-cycle run: then the difference is
    # positive and the start-up's jitter is a fraction of it.
    if (($(echo "$full - $one >= $one" | bc -l))); then break; fi
    if ((n * 2 > most)); then
      echo "$me: $* still costs less per $n cycles than its start-up; no figure" >&2
      return 1
    fi
    n=$((n * 2))
  done
  echo "$(echo "($full - $one) * 1000000 / ($n - 1)" | bc -l) $n"
}
us() { echo "${1%% *}"; }

# The Zelmar host with a server, one at a time, stopped at exit.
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
# The port of the socket server start_host started.
host_port() { sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$out/zelmar.log" | head -1; }
