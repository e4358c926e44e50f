#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests labelled `concurrency` again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

jobs=$(nproc)
# Compile with fewer jobs when the machine is already busy; tests mostly wait, so they keep all.
load=$(cut -d. -f1 /proc/loadavg)
build_jobs=${TARNBY_BUILD_JOBS:-$((jobs > load + 2 ? jobs - load : 2))}
# Share the compiler cache between checkouts of the tree (debug info then names the first one).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNBY_SANITIZE=address >/dev/null
cmake --build build/asan -j "$build_jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNBY_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$build_jobs" --target concurrency_tests
# ThreadSanitizer cannot map its shadow memory with the kernel's full address randomisation.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -j "$jobs" -L concurrency --output-on-failure --no-tests=error
