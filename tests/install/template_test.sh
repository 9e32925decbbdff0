#!/usr/bin/env bash
# template_test.sh BUILD_DIR TEMPLATE_DIR: installs the build under a fresh prefix, then builds the
# model template out of tree against the installed package alone and runs its co-simulation tests.
# Passes when all of that works and nothing of the tests or benchmarks was installed.
set -euo pipefail
build="$1" template="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/vindar-install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
for program in zelmar tresso-cat vindar-cosim vindar-regress; do
  [[ -x $prefix/usr/bin/$program ]] || { echo "not installed: bin/$program" >&2; exit 1; }
done
stray=$(find "$prefix/usr" -name '*_test' -o -name 'call_bench' -o -name 'hello.zex' | head -n 5)
[[ -z $stray ]] || { echo "installed but not meant to be: $stray" >&2; exit 1; }

# Nothing of the source or build tree may be needed: the model is built from the template's own
# folder against the prefix, by a user's plain cmake.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$template" -B "$prefix/model" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/model"
ctest --test-dir "$prefix/model" --output-on-failure
