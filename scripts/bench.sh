#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNBY_TESTS=OFF -DTARNBY_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target benchmarks
for bench in build/release/*/bench/* build/release/*/*/bench/*; do
    [ -x "$bench" ] && [ -f "$bench" ] || continue
    if [ $# -eq 0 ] || [[ " $* " == *" $(basename "$bench") "* ]]; then
        echo "== $(basename "$bench")"
        "$bench"
    fi
done
