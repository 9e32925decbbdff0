#!/usr/bin/env bash
# The FIR example's wall time per simulated cycle: the test bench with its model in Verilog (plain), in
# Zelmar through tresso.vpi over TCP and over the pipe, and, as a peer reference, in a cocotb test;
# then the same test bench verilated, plain and with the model in Zelmar over TCP and the pipe, when
# Verilator is installed.
#   bench/vpi_cosim.sh [SAMPLES]      (default 20000, at least 2; one sample is one clock cycle)
# Each figure is (time of N cycles - time of 1 cycle) / (N - 1), each time the best of three runs, so
# start-up (loading, connecting, Python) is left out. N starts at SAMPLES and doubles until the cycles
# cost at least as much as the start-up: below that the start-up's own jitter can outweigh the cycles
# (with Python's start-up against a thousand cycles the difference even came out negative). Each row
# says which N it needed. cocotb is installed into build/bench-venv from the Python registry when it
# is not there; without it that row says so.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: bench/vpi_cosim.sh [SAMPLES]   (a whole number of cycles, at least 2)" >&2; exit 2; }
(($# <= 1)) || usage
samples=${1-20000}
[[ $samples =~ ^[0-9]{1,9}$ ]] && ((10#$samples >= 2)) || usage
samples=$((10#$samples))
# Doubling stops here; a row that still has not outgrown its start-up fails instead of printing noise.
max_samples=$((samples * 1024))
cmake -S . -B build -G Ninja >/dev/null
cmake --build build >/dev/null
out=build/bench-vpi
mkdir -p "$out"
fir=examples/fir
iverilog -o "$out/plain.vvp" -DVERILOG_MODEL $fir/fir_tb.v $fir/fir.v $fir/fir_model_verilog.v
iverilog -o "$out/zelmar.vvp" $fir/fir_tb.v $fir/fir.v $fir/fir_model.v
iverilog -o "$out/other.vvp" -DOTHER_MODEL $fir/fir_tb.v $fir/fir.v $fir/fir_model.v
# The plain Verilator row is Verilator at its best: its own main (--binary), no public signals.
verilated=""
if [[ -x build/bin/fir_tb_verilator ]] &&
  verilator --binary -j 4 --timing -Wno-fatal -Wno-lint -Wno-style -DVERILOG_MODEL --top-module fir_tb \
    --Mdir "$out/verilator-plain" -o fir_tb_plain $fir/fir_tb.v $fir/fir.v $fir/fir_model_verilog.v \
    >"$out/verilator-plain.log" 2>&1; then
  verilated=yes
fi

first=$samples most=$max_samples me=vpi_cosim.sh count_arg="+samples=%d"
verdict="^fir: %d samples compared, 0 mismatches"
source bench/cosim_timing.sh

vvp_run=(vvp -n -M build/bin -m tresso)
plain=$(per_cycle vvp -n "$out/plain.vvp")

start_host "vindar('socket', 0)"
port=$(host_port)
tcp=$(per_cycle "${vvp_run[@]}" "$out/zelmar.vvp" "+vindar=-socket 127.0.0.1:$port")
stop_host

start_host "vindar()"
pipe=$(per_cycle "${vvp_run[@]}" "$out/zelmar.vvp" "+vindar=-pipe")
stop_host

# Verilator, with the generic main binding the model's shell.
if [[ -n $verilated ]]; then
  vplain=$(per_cycle "$out/verilator-plain/fir_tb_plain")
  start_host "vindar('socket', 0)"
  port=$(host_port)
  vtcp=$(per_cycle build/bin/fir_tb_verilator --zelmarcp fir_tb.model fir "-socket 127.0.0.1:$port -rising clk")
  stop_host
  start_host "vindar()"
  vpipe=$(per_cycle build/bin/fir_tb_verilator --zelmarcp fir_tb.model fir "-pipe -rising clk")
  stop_host
fi

# cocotb, as its own makefiles start it with Icarus.
venv=build/bench-venv
cocotb=""
if [[ ! -x $venv/bin/cocotb-config ]]; then
  { python3 -m venv "$venv" && "$venv/bin/pip" install -q cocotb; } >"$out/cocotb-install.log" 2>&1 || true
fi
cocotb_vindar="" cocotb_vindar_pipe=""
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
  # The same run with the model in Zelmar through the Python client's cocotb binding, over TCP and
  # over the pipe.
  "$venv/bin/pip" install -q --force-reinstall --no-deps ./python >"$out/vindar-install.log" 2>&1 && rm -rf python/build
  start_host "vindar('socket', 0)"
  port=$(host_port)
  cocotb_vindar=$(VINDAR_ADDRESS=127.0.0.1:$port cocotb_run fir_cocotb_vindar)
  stop_host
  start_host "vindar()"
  cocotb_vindar_pipe=$(VINDAR_ADDRESS=pipe cocotb_run fir_cocotb_vindar)
  stop_host
fi

# A row: its label, its figure, and the plain figure of its simulator (Icarus unless given).
row() {
  local base=${3:-$plain}
  printf "%-28s %10.2f %12.1f %10s\n" "$1" "$(us "$2")" "$(echo "$(us "$2") / $(us "$base")" | bc -l)" "${2##* }"
}
echo "FIR example: wall time per simulated cycle"
printf "%-28s %10s %12s %10s\n" "model" "us/cycle" "x plain" "cycles"
row "Verilog (plain)" "$plain"
row "Zelmar over TCP" "$tcp"
row "Zelmar over the pipe" "$pipe"
ratio() { printf "%.2f" "$(echo "$(us "$1") / $(us "$2")" | bc -l)"; }
if [[ -n $cocotb ]]; then
  row "cocotb $($venv/bin/cocotb-config --version)" "$cocotb"
  if [[ -n $cocotb_vindar ]]; then
    row "Zelmar via vindar.bind (TCP)" "$cocotb_vindar"
    row "Zelmar via vindar.bind (pipe)" "$cocotb_vindar_pipe"
    echo "vindar.bind / cocotb $(ratio "$cocotb_vindar" "$cocotb"), vindar.bind / tresso.vpi: TCP" \
      "$(ratio "$cocotb_vindar" "$tcp"), pipe $(ratio "$cocotb_vindar_pipe" "$pipe")"
  fi
  echo "TCP / cocotb $(ratio "$tcp" "$cocotb"), pipe / cocotb $(ratio "$pipe" "$cocotb"), pipe / TCP $(ratio "$pipe" "$tcp")"
else
  echo "cocotb: not installed (see $out/cocotb-install.log)"
  echo "pipe / TCP $(ratio "$pipe" "$tcp")"
fi
if [[ -n $verilated ]]; then
  echo "Under Verilator $(verilator --version | cut -d' ' -f2) (x plain: against the verilated plain row)"
  row "Verilator, Verilog (plain)" "$vplain" "$vplain"
  row "Verilator, Zelmar over TCP" "$vtcp" "$vplain"
  row "Verilator, Zelmar over pipe" "$vpipe" "$vplain"
  echo "Verilator / Icarus: TCP $(ratio "$vtcp" "$tcp"), pipe $(ratio "$vpipe" "$pipe")"
else
  echo "Verilator: not installed, or its programs not built (no Verilator rows)"
fi
