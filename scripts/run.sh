#!/usr/bin/env bash
# Builds "Tarnby Service" (plain build) and runs it in the foreground until Ctrl-C.
#
# It runs as the calling user, with every system path under TARNBY_ROOT (default: .run/root in
# the checkout), so nothing outside the checkout is touched. Arguments go to the service
# ("--noservice" runs it without its XPC listener and signal handling).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh

export TARNBY_ROOT="${TARNBY_ROOT:-$PWD/.run/root}"
mkdir -p "$TARNBY_ROOT"
TARNBY_ROOT="$(cd "$TARNBY_ROOT" && pwd)"

# A Unix socket path holds at most 103 bytes here: the service socket and the XPC one (the
# longer of the two) must both fit.
socket="$TARNBY_ROOT/tmp/xkx_link"
xpc_socket="$TARNBY_ROOT/run/tarnby/xpc/com.tarnby.service-xpc"
for path in "$socket" "$xpc_socket"; do
  if [ "$(printf %s "$path" | wc -c)" -ge 104 ]; then
    echo "The socket path $path is 104 bytes or longer; choose a shorter TARNBY_ROOT." >&2
    exit 1
  fi
done

export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNBY_SANITIZE=none \
  -DTARNBY_TESTS=OFF >/dev/null
cmake --build build/plain --target tarnby-service

echo "Tarnby Service: root $TARNBY_ROOT"
echo "  socket $socket"
echo "  log    $TARNBY_ROOT/var/log/Veltro/veltro-service.log"
echo "  Ctrl-C stops it."
exec build/plain/service/main/tarnby-service "$@"
