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

# Nothing else reads the launch daemons folder at boot: where systemd runs the machine, a unit
# does; elsewhere the service has to be started again after a restart.
unit=tarnby-launch.service
if [ -z "$root" ] && command -v systemctl >/dev/null && [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ]; then
  units=/etc/systemd/system
  if ! install -m 0644 "$(dirname "$0")/$unit" "$units/.$unit.new" ||
    ! mv "$units/.$unit.new" "$units/$unit"; then
    rm -f "$units/.$unit.new"
    echo "could not install $units/$unit" >&2
    exit 1
  fi
  systemctl daemon-reload
  systemctl enable "$unit"
  echo "$unit enabled: the service starts at boot"
else
  echo "No systemd here: after a restart, start the service with: sudo qv1 service start"
fi
