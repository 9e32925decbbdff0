#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test suite: plainly, then under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the suites where threads meet under
# ThreadSanitizer, then the protocol fuzzer for a bounded time over its corpus (when clang's libFuzzer
# is installed). Between the two, clang-14 builds the module and the client side with its thread-safety
# analysis, and checks the rules the build enforces; then Make's generator and a build without tests
# and benchmarks each configure, build the demo's parts and install. Each build has its own directory
# and its configure preset (CMakePresets.json): build (plain), build-asan (asan), build-tsan (tsan),
# build-clang (clang), build-make (make), build-lean (lean), build-fuzz (fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
# VINDAR_JOBS lowers the parallelism where several builds share one machine.
jobs="${VINDAR_JOBS:-$(nproc)}"

# The sanitizers' runtimes map their shadow memory at fixed places, which a kernel with full address
# randomisation may already have taken; a process without randomisation always has room. Where the
# system forbids switching it off (some containers), the tests run as they are.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi

echo "== plain build"
cmake --preset plain >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Python client and cocotb binding"
tools/python_test.sh

echo "== Regressions on Slurm"
tools/slurm_test.sh

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
# The leak checker's tracer dies (signal 11) now and then while it scans the thread-local storage of
# a program whose threads come and go as it exits, failing a test that passed. Without that scan,
# memory that only thread-local storage reaches counts as leaked: the check is no weaker for it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
LSAN_OPTIONS=use_tls=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "${norandom[@]}" ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer"
threaded=(host hostthread server transport platform protocol client gateway hostile faults load)
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp" \
  "${norandom[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L "^($(IFS='|'; echo "${threaded[*]}"))\$"

echo "== clang-14 thread-safety analysis"
# The libraries and the module only: the analysis is a compile-time check, and the rules' check
# builds the code that breaks them on purpose.
cmake --preset clang >/dev/null
cmake --build build-clang -j "$jobs" --target vindar tresso-cat tresso_binding
ctest --test-dir build-clang --output-on-failure -L '^rules$'

echo "== builds as a user makes them: Make's generator, and one without tests and benchmarks"
# Both need only configure, the demo's parts and an install to prove that they work: build-make with
# Make (a folder its first command makes must exist before any command runs in it), build-lean with
# neither GoogleTest nor nlohmann-json looked for.
for preset in make lean; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build-$preset" -j "$jobs" --target vindar_package fir firfault detector detectorfault
  prefix="$(mktemp -d "${TMPDIR:-/tmp}/vindar-$preset-XXXXXX")"
  if [[ $preset == lean ]]; then
    # An install with a file not built fails before it copies anything.
    rm "build-lean/bin/tresso-cat"
    if cmake --install build-lean --prefix "$prefix" >/dev/null 2>&1; then
      echo "build-lean installed without its tresso-cat" >&2; exit 1
    fi
    [[ -z $(ls -A "$prefix") ]] || { echo "a failed install left files in $prefix" >&2; exit 1; }
    cmake --build build-lean -j "$jobs" --target tresso-cat
  fi
  cmake --install "build-$preset" --prefix "$prefix" >/dev/null
  # The installed host finds the installed module and starts a server with it.
  "$prefix/bin/zelmar" -e "vindar('socket', '0@localhost')" -e "vindar('stop')" >/dev/null
  rm -rf "$prefix"
done
if grep -Eq '^(GTest|nlohmann_json)_DIR:' build-lean/CMakeCache.txt; then
  echo "build-lean looked for the test libraries" >&2
  exit 1
fi

if [[ -x fuzz/run.sh ]]; then
  echo "== protocol fuzzer"
  fuzz/run.sh
fi
