#!/usr/bin/env bash
# Builds everything, then starts the Zelmar host with the Vindar module. Extra arguments go to zelmar.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
exec build/bin/zelmar -e "vindar('status')" "$@"
