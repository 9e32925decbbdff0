#!/usr/bin/env bash
# Builds the protocol fuzzer's two targets with clang-14 (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs them for a bounded time over the seed corpus and the kept crash cases: the fast target
# (vindar_fuzz, one in-memory conversation per input) for most of the time, then the threaded one
# (vindar_fuzz_threaded, a loopback connection and the host thread manager) over the same seeds and
# everything the fast one found. Skips, saying so, when clang or its libFuzzer runtime is missing.
# FUZZ_SECONDS sets the whole time (default 120; the threaded target gets a sixth of it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-120}"
[[ $seconds =~ ^[0-9]{1,6}$ ]] && ((10#$seconds >= 1)) || {
  echo "fuzz/run.sh: FUZZ_SECONDS must be a whole number of seconds, at least 1 (not '$seconds')" >&2
  exit 2
}
seconds=$((10#$seconds))

if ! command -v clang++-14 >/dev/null || [[ ! -f "$(clang++-14 -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]]; then
  echo "fuzz/run.sh: clang-14 with libFuzzer is not installed; the fuzzer is not run"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target vindar_fuzz vindar_fuzz_threaded -j "${VINDAR_JOBS:-$(nproc)}"

# The shared sanitizer runtime comes in through libzelmar.so's needs, not first in the program's.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every input that ever crashed must now end its connection cleanly, on either path.
if compgen -G "fuzz/regressions/*" >/dev/null; then
  for target in vindar_fuzz vindar_fuzz_threaded; do
    build-fuzz/bin/$target -rss_limit_mb=2048 -timeout=30 fuzz/regressions/*
  done
fi

# New finds go to scratch corpora: the committed seeds stay the readable conversations they are. The
# threaded target starts from the fast one's finds too, which reach far deeper than the seeds.
threaded=$((seconds / 6))
fast=$((seconds - threaded))
mkdir -p build-fuzz/corpus build-fuzz/corpus-threaded build-fuzz/artifacts
options=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30 -max_len=8192 -print_final_stats=1
         -artifact_prefix=build-fuzz/artifacts/)
build-fuzz/bin/vindar_fuzz -max_total_time="$fast" "${options[@]}" build-fuzz/corpus fuzz/corpus
if ((threaded > 0)); then
  build-fuzz/bin/vindar_fuzz_threaded -max_total_time="$threaded" "${options[@]}" build-fuzz/corpus-threaded \
    build-fuzz/corpus fuzz/corpus
fi
