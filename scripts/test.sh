#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests labelled `concurrency` again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

jobs=$(nproc)
# Compile with fewer jobs when the machine is already busy.
load=$(cut -d. -f1 /proc/loadavg)
build_jobs=${TARNBY_BUILD_JOBS:-$((jobs > load + 2 ? jobs - load : 2))}
# Tests mostly wait on processes, windows and timers: with one case per core the cores stood idle
# a third of the time, so twice as many cases run as there are cores, while each of them can have
# a GiB (a window with its web engine, under AddressSanitizer).
mem_jobs=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
test_jobs=$((jobs * 2 < mem_jobs ? jobs * 2 : mem_jobs))
test_jobs=${TARNBY_TEST_JOBS:-$((test_jobs > jobs ? test_jobs : jobs))}
# Share the compiler cache between checkouts of the tree (debug info then names the first one).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# No strict_string_checks: it makes every intercepted string function read its whole argument, and
# the toolkit's style parser calls strspn on the rest of its theme at every token, so each start of
# a GTK program cost seconds of quadratic scanning (the bytes a function really reads are checked
# either way).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# Clang compiles the sanitizer builds in about two thirds of GCC's time.
compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNBY_SANITIZE=address "${compilers[@]}" >/dev/null
# No library includes a header of one above it or beside it (the list configuring wrote).
scripts/check-layers.py build/asan
cmake --build build/asan -j "$build_jobs"

# The ThreadSanitizer build uses what the AddressSanitizer tests leave of the cores while they wait
# on windows, child processes and timers; at the lowest priority, so the tests keep theirs.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNBY_SANITIZE=thread "${compilers[@]}" >/dev/null
setsid nice -n 19 cmake --build build/tsan -j "$build_jobs" --target concurrency_tests \
  >build/tsan/build.log 2>&1 &
tsan_build=$!
trap 'kill -- -"$tsan_build" 2>/dev/null || true' EXIT

# A failing test's output scrolls far above the summary: its reasons are repeated at the end.
if ! ctest --test-dir build/asan -j "$test_jobs" --output-on-failure --no-tests=error; then
  scripts/failure-digest.py build/asan
  exit 1
fi

if ! wait "$tsan_build"; then
  cat build/tsan/build.log
  exit 1
fi
trap - EXIT
# ThreadSanitizer cannot map its shadow memory with the kernel's full address randomisation.
# GLib's slice allocator hands a freed block to another thread without a free that ThreadSanitizer
# sees, which it reports as a race between the two owners: plain malloc for its blocks.
if ! G_SLICE=always-malloc setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan -j "$test_jobs" -L concurrency --output-on-failure --no-tests=error; then
  scripts/failure-digest.py build/tsan
  exit 1
fi
