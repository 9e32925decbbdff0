#!/usr/bin/env bash
# The FIR example's wall time per simulated cycle: the test bench with its model in Verilog (plain), in
# Zelmar through tresso.vpi over TCP and over the pipe, and, as a peer reference, in a cocotb test.
#   bench/vpi_cosim.sh [SAMPLES]      (default 20000; one sample is one clock cycle)
# Each figure is (time of SAMPLES cycles - time of 0 cycles) / SAMPLES, the best of three runs, so
# start-up (loading, connecting, Python) is left out. cocotb is installed into build/bench-venv from
# the Python registry when it is not there; without it that row says so.
set -euo pipefail
cd "$(dirname "$0")/.."
samples=${1:-20000}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build >/dev/null
out=build/bench-vpi
mkdir -p "$out"
fir=examples/fir
iverilog -o "$out/plain.vvp" -DVERILOG_MODEL $fir/fir_tb.v $fir/fir.v $fir/fir_model_verilog.v
iverilog -o "$out/zelmar.vvp" $fir/fir_tb.v $fir/fir.v $fir/fir_model.v
iverilog -o "$out/other.vvp" -DOTHER_MODEL $fir/fir_tb.v $fir/fir.v $fir/fir_model.v

# Seconds of one run, failing when the test bench does not report a clean verdict.
run_once() {
  local n=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" "+samples=$n" >"$out/last.log" 2>&1 || true
  end=$(date +%s.%N)
  grep -q "^fir: $n samples compared, 0 mismatches" "$out/last.log" || { cat "$out/last.log" >&2; return 1; }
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
# Microseconds per cycle of a command.
per_cycle() {
  local full empty
  full=$(best_of_three "$samples" "$@")
  empty=$(best_of_three 0 "$@")
  echo "($full - $empty) * 1000000 / $samples" | bc -l
}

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

vvp_run=(vvp -n -M build/bin -m tresso)
plain=$(per_cycle vvp -n "$out/plain.vvp")

start_host "vindar('socket', 0)"
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$out/zelmar.log" | head -1)
tcp=$(per_cycle "${vvp_run[@]}" "$out/zelmar.vvp" "+vindar=-socket 127.0.0.1:$port")
stop_host

start_host "vindar()"
pipe=$(per_cycle "${vvp_run[@]}" "$out/zelmar.vvp" "+vindar=-pipe")
stop_host

# cocotb, as its own makefiles start it with Icarus.
venv=build/bench-venv
cocotb=""
if [[ ! -x $venv/bin/cocotb-config ]]; then
  { python3 -m venv "$venv" && "$venv/bin/pip" install -q cocotb; } >"$out/cocotb-install.log" 2>&1 || true
fi
cocotb_vindar=""
if [[ -x $venv/bin/cocotb-config ]]; then
  cfg=$venv/bin/cocotb-config
  # The test ends when the test bench calls $finish, which cocotb counts as a failed test; the
  # verdict line is what this benchmark checks.
  cocotb_run() {
    COCOTB_RESULTS_FILE="$out/results.xml" GPI_USERS="$($cfg --libpython);$($cfg --pygpi-entry-point)" PYTHONPATH=bench \
      COCOTB_TEST_MODULES=$1 TOPLEVEL_LANG=verilog COCOTB_TOPLEVEL=fir_tb \
      PYGPI_PYTHON_BIN="$($cfg --python-bin)" per_cycle vvp -m "$($cfg --lib-entry vpi icarus)" "$out/other.vvp"
  }
  cocotb=$(cocotb_run fir_cocotb_model)
  # The same run with the model in Zelmar through the Python client's cocotb binding, over TCP.
  "$venv/bin/pip" install -q ./python >"$out/vindar-install.log" 2>&1 && rm -rf python/build
  start_host "vindar('socket', 0)"
  port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' "$out/zelmar.log" | head -1)
  cocotb_vindar=$(VINDAR_ADDRESS=127.0.0.1:$port cocotb_run fir_cocotb_vindar)
  stop_host
fi

row() { printf "%-28s %10.1f %12.1f\n" "$1" "$2" "$(echo "$2 / $plain" | bc -l)"; }
echo "FIR example, $samples cycles: wall time per simulated cycle"
printf "%-28s %10s %12s\n" "model" "us/cycle" "x plain"
row "Verilog (plain)" "$plain"
row "Zelmar over TCP" "$tcp"
row "Zelmar over the pipe" "$pipe"
if [[ -n $cocotb ]]; then
  row "cocotb $($venv/bin/cocotb-config --version)" "$cocotb"
  row "Zelmar via vindar.bind (TCP)" "$cocotb_vindar"
  printf "vindar.bind / cocotb %.2f, vindar.bind / TCP %.2f\n" "$(echo "$cocotb_vindar / $cocotb" | bc -l)" \
    "$(echo "$cocotb_vindar / $tcp" | bc -l)"
  printf "TCP / cocotb %.2f, pipe / cocotb %.2f, pipe / TCP %.2f\n" "$(echo "$tcp / $cocotb" | bc -l)" \
    "$(echo "$pipe / $cocotb" | bc -l)" "$(echo "$pipe / $tcp" | bc -l)"
else
  echo "cocotb: not installed (see $out/cocotb-install.log)"
  printf "pipe / TCP %.2f\n" "$(echo "$pipe / $tcp" | bc -l)"
fi
