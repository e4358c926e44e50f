#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 and libFuzzer and runs one of them on its corpus:
#   scripts/fuzz.sh <target> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

target=${1:?usage: scripts/fuzz.sh <target> [seconds]}
seconds=${2:-60}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DTARNBY_SANITIZE=address -DTARNBY_FUZZ=ON -DTARNBY_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target "$target"
binary=$(find build/fuzz -type f -name "$target" -perm -u+x | head -n 1)
corpus=$(find . -path ./build -prune -o -type d -path "*/fuzz/corpus/$target" -print | head -n 1)
work=$(mktemp -d)
"$binary" -max_total_time="$seconds" -rss_limit_mb=2048 "$work" "$corpus"
echo "New inputs (if any) are in $work; copy the interesting ones into $corpus."
