#!/usr/bin/env bash
# Builds the protocol fuzzer with clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer on) and
# runs it for a bounded time over the seed corpus and the kept crash cases. Skips, saying so, when
# clang or its libFuzzer runtime is missing. FUZZ_SECONDS sets the time (default 120).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-120}"

if ! command -v clang++-14 >/dev/null || [[ ! -f "$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]]; then
  echo "fuzz/run.sh: clang-14 with libFuzzer is not installed; the fuzzer is not run"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target vindar_fuzz -j "${VINDAR_JOBS:-$(nproc)}"

# The shared sanitizer runtime comes in through libzelmar.so's needs, not first in the program's.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every input that ever crashed must now end its connection cleanly.
if compgen -G "fuzz/regressions/*" >/dev/null; then
  build-fuzz/bin/vindar_fuzz -rss_limit_mb=2048 -timeout=30 fuzz/regressions/*
fi

# New finds go to a scratch corpus: the committed seeds stay the readable conversations they are.
work=build-fuzz/corpus
mkdir -p "$work" build-fuzz/artifacts
build-fuzz/bin/vindar_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "$work" fuzz/corpus
