#!/usr/bin/env bash
# by_hand_test.sh BUILD_DIR SOURCE_DIR: the by-hand build of docs/verilator.md, against an install of
# the build and nothing else of it: verilates a test bench, makes its port description, compiles the
# generic main, and checks that the program binds through that description (it refuses a binding for
# a reason only the description knows).
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/vindar-by-hand-XXXXXX")"
host=""
cleanup() {
  [[ -z $host ]] || kill "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
P="$work/usr"
cmake --install "$build" --prefix "$P" >/dev/null
cd "$work"
cp "$source/tests/verilator/designs/bench_inputs.v" tb.v

# The page's steps, for the top module bench_tb.
flags="--top-module bench_tb --public-flat-rw --vpi -fno-inline --timing"
verilator --cc --prefix Vtb --Mdir model $flags tb.v >/dev/null
make -s -C model -f Vtb.mk Vtb__ALL.a >/dev/null
verilator --xml-only --xml-output ports.xml $flags tb.v
python3 "$P/lib/cmake/Vindar/describe_ports.py" ports.xml ports.cpp --units-known
V=$(verilator --getenv VERILATOR_ROOT)
g++ -std=c++20 -fcoroutines -DTRESSO_MODEL=Vtb '-DTRESSO_MODEL_HEADER="Vtb.h"' \
    -DVM_TRACE=0 -DVM_COVERAGE=0 -DVM_SC=0 -Imodel -I"$P/include/vindar" -I"$V/include" -I"$V/include/vltstd" \
    "$P/share/vindar/verilator/main.cpp" ports.cpp model/Vtb__ALL.a -L"$P/lib" -ltresso_verilator \
    -ltresso_binding -lvindar_client -lvindar_transport -lvindar_platform -lvindar_version \
    -ltresso_verilated_runtime -pthread -latomic -ldl -o tb_sim

# A server to connect to; the binding is refused once connected, before any call.
ZELMAR_PATH="$P/lib/zelmar" "$P/bin/zelmar" -e "vindar('socket', 0)" -e "pause(120)" >host.out 2>&1 &
host=$!
for _ in $(seq 200); do
  grep -q 'running on port' host.out && break
  kill -0 "$host" 2>/dev/null || { cat host.out >&2; exit 1; }
  sleep 0.05
done
port=$(sed -n 's/.*running on port \([0-9]*\).*/\1/p' host.out)
[[ -n $port ]] || { echo "the host did not start a server:" >&2; cat host.out >&2; exit 1; }
set +e
./tb_sim --zelmartb bench_tb.fixed f "-socket $port -rising clk" >sim.out 2>&1
code=$?
set -e
expected="tresso: bench_tb.fixed cannot be bound to f: port rst is connected to an expression in bench_tb"
if [[ $code != 3 ]] || ! grep -qF "$expected" sim.out; then
  echo "exit $code, expected 3 and: $expected" >&2
  cat sim.out >&2
  exit 1
fi
