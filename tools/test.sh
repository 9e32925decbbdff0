#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs every test suite: plainly, then under
# AddressSanitizer with UndefinedBehaviorSanitizer, then the suites where threads meet under
# ThreadSanitizer, then the protocol fuzzer for a bounded time over its corpus (when clang's libFuzzer
# is installed). Between the two, clang-14 builds the module and the client side with its thread-safety
# analysis, and checks the rules the build enforces. Each build has its own directory and its
# configure preset (CMakePresets.json): build (plain), build-asan (asan), build-tsan (tsan),
# build-clang (clang), build-fuzz (fuzz).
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

if [[ -x fuzz/run.sh ]]; then
  echo "== protocol fuzzer"
  fuzz/run.sh
fi
