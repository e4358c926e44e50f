#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all (or those named), each
# to its end even when another fails; ends with one table of every figure against its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNBY_TESTS=OFF -DTARNBY_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target benchmarks

# The build lists its benchmarks (cmake's tarnby_bench): the programs they only start are not in it.
list="$build/benchmarks.tsv"
logs="$build/bench-logs"
mkdir -p "$logs"
rows=()      # benchmark|figure|measured|baseline|ratio|goal|met|spread
failed=()
while IFS=$'\t' read -r name program; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    echo "== $name"
    log="$logs/$name.log"
    set +e
    "$program" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    # Rows are what the benchmark printed the shared way (testing/BenchRatio.h).
    printed=0
    while IFS= read -r line; do
        rows+=("$name|$line")
        printed=1
    done < <(sed -n 's/^.*bench-ratio|//p' "$log")
    if [ "$status" -ne 0 ]; then
        failed+=("$name (exit $status)")
        rows+=("$name|FAILED, exit $status, see $log|-|-|-|-|MISSED|-")
    elif [ "$printed" -eq 0 ]; then
        rows+=("$name|printed no ratio|-|-|-|-|MISSED|-")
    fi
done < "$list"

echo
echo "== Summary (ratio = measured / baseline of the medians; spread: upper / lower quartile of the rounds or repetitions, WIDE above 1.25)"
{
    echo "benchmark|figure|measured|baseline|ratio|goal|result|spread"
    for row in "${rows[@]}"; do
        echo "$row"
    done
} | awk -F'|' '
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
      fields[NR] = NF }
    END { for (r = 1; r <= NR; r++) {
              line = ""
              for (i = 1; i <= fields[r]; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
              sub(/ +$/, "", line); print line } }'
if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
    exit 1
fi
