#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 and libFuzzer and runs them on their corpus:
#   scripts/fuzz.sh <target> [seconds]   one target, libFuzzer's own output
#   scripts/fuzz.sh --all [seconds]      every target in turn, one line each
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

usage="usage: scripts/fuzz.sh <target> [seconds] | --all [seconds]"
target=${1:?$usage}
seconds=${2:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DTARNBY_SANITIZE=address -DTARNBY_FUZZ=ON -DTARNBY_TESTS=OFF >/dev/null
# name, binary and corpus of every target, one a line (written by cmake/Tarnby.cmake)
list=build/fuzz/fuzz-targets.tsv

if [ "$target" != "--all" ]; then
    cmake --build build/fuzz -j "$(nproc)" --target "$target"
    IFS=$'\t' read -r _ binary corpus < <(awk -F'\t' -v t="$target" '$1 == t' "$list")
    work=$(mktemp -d)
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 "$work" "$corpus"
    echo "New inputs (if any) are in $work; copy the interesting ones into $corpus."
    exit 0
fi

if ! cmake --build build/fuzz -j "$(nproc)" --target fuzzers >build/fuzz/build.log 2>&1; then
    cat build/fuzz/build.log
    exit 1
fi
results=$(mktemp -d)
echo "Each target runs ${seconds}s; new inputs, crash inputs and logs go to $results/<target>/."
failed=0
while IFS=$'\t' read -r name binary corpus; do
    work=$results/$name
    mkdir -p "$work/new"
    status=0
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$work/" \
        "$work/new" "$corpus" </dev/null >"$work/log" 2>&1 || status=$?
    # libFuzzer's status lines: "#<runs> <event> cov: <edges> ..."; it prints "Done <runs> runs"
    # when the time is up, and one "NEW" line for each input that reached new code.
    runs=$(grep -aoE '^Done [0-9]+ runs' "$work/log" | grep -aoE '[0-9]+' ||
           grep -aoE '^#[0-9]+' "$work/log" | tail -n 1 | tr -d '#' || true)
    start=$(grep -aoE 'INITED cov: [0-9]+' "$work/log" | grep -aoE '[0-9]+$' || true)
    end=$(grep -aoE 'cov: [0-9]+' "$work/log" | tail -n 1 | grep -aoE '[0-9]+$' || true)
    new=$(grep -acE '^#[0-9]+[[:space:]]+NEW ' "$work/log" || true)
    if [ "$status" -eq 0 ]; then
        verdict="clean"
    else
        failed=1
        artifact=$(ls "$work"/{crash,leak,timeout,oom}-* 2>/dev/null | head -n 1 || true)
        verdict="FAILED (exit $status${artifact:+, input $artifact}; see $work/log)"
    fi
    printf '%-28s runs %10s   new inputs %5s   coverage %6s -> %-6s %s\n' \
        "$name" "${runs:-0}" "$new" "${start:-?}" "${end:-?}" "$verdict"
done <"$list"
exit $failed
