#!/usr/bin/env bash
# The regression launcher on a real Slurm cluster of one machine: starts munged, slurmctld and slurmd
# in a private folder (tools/slurm-cluster), runs co-simulations of the examples as one job array,
# once with a host per co-simulation and once against a shared host that demands a secret, with one
# planted failure and one task cancelled while it runs, and checks the merged JUnit files; then runs
# the failures again with the one command the launcher gives, runs a build's ctest tests as an array,
# and takes the node down under two running tasks.
# The daemons are stopped whatever happens. Where they cannot start (no Slurm installed, not root),
# the stage says so and passes.
#   tools/slurm_test.sh        (the plain build must exist: tools/test.sh makes it)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${VINDAR_BUILD:-$PWD/build}
me=slurm_test.sh
dir="$(mktemp -d "${TMPDIR:-/tmp}/vindar-slurm-XXXXXX")" || exit 1
chmod 755 "$dir"
trap 'tools/slurm-cluster stop "$dir/cluster"; rm -rf "$dir"' EXIT

started=0
tools/slurm-cluster start "$dir/cluster" >"$dir/start.log" 2>&1 && started=1
if ((!started)); then
  echo "$me: skipped: the Slurm daemons cannot start here:"
  sed 's/^/  /' "$dir/start.log"
  exit 0
fi
export SLURM_CONF="$dir/cluster/slurm.conf"
regress="$build/bin/vindar-regress"
failed=0
check() {  # check DESCRIPTION COMMAND...: one finding of the stage
  if "${@:2}"; then echo "  ok: $1"; else echo "  FAILED: $1"; failed=1; fi
}

# The template's model keeps each simulation's state apart, so one host may serve them all at once;
# the FIR example's models keep one delay line each, so only one simulation of each may run at a time
# against the shared host: fir for the pass, firfault for the planted failure.
source tools/mac_model.sh
models="$dir/models"
mac_model "$models" "$build" || exit 1
vvp="vvp -n -M $build/bin -m tresso"
fir="$build/examples/fir/fir_tb.vvp"
paths="--path $models --path $build/bin"
macs='^mac: [0-9]+ cycles compared, 0 mismatches$'
firs='^fir: 300 samples compared, 0 mismatches$'
{
  echo "# Eight co-simulations of the examples, a planted failure and one that runs until it is cancelled."
  for seed in 1 2 3 4 5 6 7; do
    echo "mac_seed$seed: $paths --verdict '$macs' -- $vvp $models/mac_tb.vvp '+vindar={vindar}' +seed=$seed +cycles=300"
  done
  echo "fir: $paths --verdict '$firs' -- $vvp $fir '+vindar={vindar}' +samples=300"
  echo "planted_failure: $paths --verdict '$firs' -- $vvp $fir '+vindar={vindar}' +samples=300 +model=firfault"
  echo "cancelled: $paths -- $vvp $models/mac_tb.vvp '+vindar={vindar}' +seed=9 +cycles=100000000"
} >"$dir/cosims.txt"
cancelled_task=9  # the last line's task: one test a task

# await PID: waits for a launcher in the background and leaves its exit status in $status. The
# launcher's own wait is bounded; this bound only keeps a broken one from holding up CI.
await() {
  for _ in $(seq 1200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && kill -TERM "$1"
  wait "$1"
  status=$?
}

# regress NAME ARG...: runs the launcher in the background, cancels the task of the long simulation
# once it runs, and waits for the launcher, which the cancel must not hold up. Leaves its exit status
# in $status and its output in $dir/NAME.log.
regress() {
  local name="$1" log="$dir/$1.log" job="" state=""
  shift
  "$regress" --commands "$dir/cosims.txt" --tasks 10 --timeout 120 --output "$dir/$name.xml" "$@" >"$log" 2>&1 &
  local launcher=$!
  for _ in $(seq 600); do
    job=$(sed -n 's/.*submitted job array \([0-9]*\).*/\1/p' "$log")
    [[ -n $job ]] && state=$(scontrol -o show job "${job}_$cancelled_task" 2>/dev/null | sed -n 's/.* JobState=\([A-Z_]*\).*/\1/p')
    [[ $state == RUNNING ]] && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  check "$name: the long simulation's task ran (state ${state:-unknown})" test "$state" = RUNNING
  [[ -n $job ]] && scancel "${job}_$cancelled_task"
  await "$launcher"
  sed "s/^/  $name: /" "$log"
}

# junit FILE XPATH-LIKE CHECKS, in Python since the shell reads no XML.
junit() {
  python3 - "$@" <<'EOF'
import sys, xml.etree.ElementTree as ET
path, want_tests, want_failed = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",") if sys.argv[3] else []
root = ET.parse(path).getroot()
cases = {c.get("name"): c for c in root.iter("testcase")}
failed = sorted(n for n, c in cases.items() if c.find("failure") is not None)
problems = []
if len(cases) != want_tests:
    problems.append(f"{len(cases)} testcases, not {want_tests}")
if failed != sorted(want_failed):
    problems.append(f"failed {failed}, not {sorted(want_failed)}")
if root.get("failures") != str(len(want_failed)):
    problems.append(f"the file counts {root.get('failures')} failures")
for needle in sys.argv[4:]:
    name, _, text = needle.partition("=")
    case = cases.get(name)
    body = "" if case is None else ET.tostring(case, encoding="unicode")
    if text not in body:
        problems.append(f"{name} does not say '{text}'")
for p in problems:
    print(f"    {path}: {p}")
sys.exit(1 if problems else 0)
EOF
}

echo "== a host of its own for each co-simulation"
regress own
check "own: exit status 1 for the failures (got $status)" test "$status" = 1
check "own: merged JUnit: 10 tests, the planted one and the cancelled one failed, with their reasons" \
  junit "$dir/own.xml" 10 planted_failure,cancelled "planted_failure=exit status 1" "cancelled=ended CANCELLED"
rerun=$(sed -n 's/.*run the [0-9]* failed again with: //p' "$dir/own.log")
check "own: the launcher names the command that runs the failures again" test -n "$rerun"
if [[ -n $rerun ]]; then
  # Run again, the long simulation meets a time limit of 5 s: a test that timed out is failed too.
  eval "$build/bin/$rerun --timeout 5" >"$dir/rerun.log" 2>&1
  rerun_status=$?
  sed 's/^/  rerun: /' "$dir/rerun.log"
  check "rerun: exit status 1 (got $rerun_status)" test "$rerun_status" = 1
  check "rerun: only the two failed tests ran, the long one timed out" \
    junit "$dir/own-rerun.xml" 2 planted_failure,cancelled "cancelled=timed out"
fi

echo "== one shared host for every co-simulation, with a secret"
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/secret"
chmod 600 "$dir/secret"
regress shared --shared-host --host-path "$models" --host-path "$build/bin" --secret-file "$dir/secret"
check "shared: exit status 1 for the failures (got $status)" test "$status" = 1
check "shared: merged JUnit: 10 tests, the planted one and the cancelled one failed, with their reasons" \
  junit "$dir/shared.xml" 10 planted_failure,cancelled "planted_failure=served by the shared host at 127.0.0.1:" \
  "cancelled=ended CANCELLED"
host_log=$(ls "$dir"/vindar-regress-*/host.log 2>/dev/null | tail -n 1)
check "shared: the host's console shows no secret" eval "! grep -qF \"\$(cat $dir/secret)\" $host_log"

echo "== a build's ctest tests as an array"
"$regress" --build "$build" -L '^examples$' --output "$dir/ctest.xml" >"$dir/ctest.log" 2>&1
ctest_status=$?
sed 's/^/  ctest: /' "$dir/ctest.log"
count=$(ctest --test-dir "$build" -N -L '^examples$' | sed -n 's/^Total Tests: //p')
check "ctest: every example test passed (exit $ctest_status)" test "$ctest_status" = 0
check "ctest: merged JUnit holds all $count" junit "$dir/ctest.xml" "$count" ""

echo "== a node that goes down under its tasks"
printf 'long1: -- sleep 300\nlong2: -- sleep 300\n' >"$dir/long.txt"
"$regress" --commands "$dir/long.txt" --output "$dir/down.xml" >"$dir/down.log" 2>&1 &
launcher=$!
running=0
for _ in $(seq 600); do
  [[ $(squeue -h -t RUNNING -n vindar-regress | wc -l) == 2 ]] && { running=1; break; }
  sleep 0.1
done
check "down: both tasks ran" test "$running" = 1
scontrol update nodename=vindar-node state=down reason=pulled
await "$launcher"
down_status=$status
sed 's/^/  down: /' "$dir/down.log"
check "down: exit status 1 (got $down_status)" test "$down_status" = 1
check "down: both tests failed, saying that their node failed" \
  junit "$dir/down.xml" 2 long1,long2 "long1=ended NODE_FAIL" "long2=ended NODE_FAIL"

if ((failed)); then
  echo "$me: the regressions on Slurm went wrong; the daemons said:"
  tail -n 20 "$dir/cluster/slurmctld.log" "$dir/cluster/slurmd.log" | sed 's/^/  /'
  exit 1
fi
echo "$me: the regressions on Slurm behaved"
