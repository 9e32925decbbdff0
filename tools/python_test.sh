#!/usr/bin/env bash
# The Python client's tests and its cocotb runs: installs ./python (as a user would, with pip) into a
# virtual environment beside the plain build, with pytest, cocotb and NumPy from the Python registry,
# then runs pytest against that build's zelmar host and modules: the package's own tests, and the
# cocotb examples as a user runs them (cocotb's runner, a private host from the fixture vindar_host).
#   tools/python_test.sh [PYTEST ARGS...]      (the plain build must exist: tools/test.sh makes it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VINDAR_BUILD:-$PWD/build}
venv=$build/py-venv
if [[ ! -x $venv/bin/pytest || ! -x $venv/bin/cocotb-config ]]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q "cocotb==2.1.*" pytest numpy
fi
"$venv/bin/pip" install -q --force-reinstall --no-deps ./python
# pytest answers 5 when it found no test at all, which must not pass for a green run.
status=0
VINDAR_BUILD=$build VINDAR_ZELMAR=$build/bin/zelmar VINDAR_PATH=$build/bin VINDAR_TRESSO_VPI=$build/bin/tresso.vpi \
  VINDAR_TRESSO_GHDL_VPI=$build/bin/tresso-ghdl.vpi \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests examples "$@" || status=$?
if ((status == 5)); then
  echo "python_test.sh: pytest found no tests" >&2
fi
# The conformance test's cocotb column needs this environment, which the build's own test run may
# have been without: it runs here once more.
ctest --test-dir "$build" --output-on-failure -L '^conformance$' -R '_cocotb' || status=$?
exit "$status"
