#!/bin/bash
# The service package's postflight, run as root from the unpacked package once its files are in
# place: starts the service through the launch layer, or restarts it after an upgrade so that the
# new program runs. Without it the first handshakes would wait for a service nobody started.
set -euo pipefail
root=
case "${TARNBY_ROOT:-}" in /?*) root=${TARNBY_ROOT%/} ;; esac
plist="$root/etc/launchd/LaunchDaemons/com.tarnby.service.plist"
launch="$(dirname "$0")/tarnby-launch"
if "$launch" list com.tarnby.service >/dev/null; then
  "$launch" unload "$plist"
fi
"$launch" load -w "$plist"
echo "com.tarnby.service loaded from $plist"
