#!/usr/bin/env bash
# Brings the system up to try it: builds the programs (optimised), starts the web-services
# stand-in (the maker's web services on loopback HTTPS, sample data from testing/webservices),
# then "Tarnby Service" and the "stagehand" helper through our launch layer, pointed at the
# stand-in, and, when a display is set (DISPLAY or WAYLAND_DISPLAY), "Veltro App" with the
# notification agent "qvnotify", on a private session bus when none is running. Ctrl-C stops
# everything it started; the database and logs stay for the next run.
#
# As root every system path is the real one (root "/"); as any other user it lies under
# .run/root in the checkout, so nothing outside the checkout is touched. TARNBY_ROOT overrides
# both. TARNBY_STANDIN_ARGS passes options to the stand-in, for example
#   TARNBY_STANDIN_ARGS="--withhold com.tarnby.atlas-1.1.0" scripts/run.sh
# TARNBY_BUILD_JOBS sets the build's parallel jobs.
set -euo pipefail
# A shell started in the background begins with SIGINT ignored, and a script cannot take back a
# signal ignored at its start: start again once with both signals at their defaults.
if [ -z "${TARNBY_RUN_SIGNALS_RESET:-}" ]; then
  export TARNBY_RUN_SIGNALS_RESET=1
  exec env --default-signal=INT,TERM "$0" "$@"
fi
cd "$(dirname "$0")/.."

if [ -z "${TARNBY_ROOT:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then TARNBY_ROOT=/; else TARNBY_ROOT="$PWD/.run/root"; fi
fi
mkdir -p "$TARNBY_ROOT"
TARNBY_ROOT="$(cd "$TARNBY_ROOT" && pwd)"
export TARNBY_ROOT
prefix="${TARNBY_ROOT%/}"

# One run per root: a second would unload the first one's service and helper and rewrite the
# settings they share. The lock goes with this shell (and the programs it starts in the
# foreground); the file names the pid that holds it.
mkdir -p "$prefix/run/tarnby"
run_lock="$prefix/run/tarnby/run.sh.lock"
exec {run_lock_fd}<>"$run_lock"
if ! flock -n "$run_lock_fd"; then
  echo "scripts/run.sh is already running on $TARNBY_ROOT (pid $(cat "$run_lock" 2>/dev/null || echo unknown));" \
    "stop it first (Ctrl-C there, or kill it)." >&2
  exit 1
fi
echo "$$" >"$run_lock"
scripts/setup-deps.sh

# A Unix socket path holds at most 103 bytes here: the service socket and the XPC ones must fit.
for path in "$prefix/run/tarnby/xkx_link" "$prefix/run/tarnby/xpc/com.tarnby.service-xpc"; do
  if [ "$(printf %s "$path" | wc -c)" -ge 104 ]; then
    echo "The socket path $path is 104 bytes or longer; choose a shorter TARNBY_ROOT." >&2
    exit 1
  fi
done

build=build/plain
# As scripts/test.sh: another checkout's build reuses the compiler cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNBY_SANITIZE=none \
  -DTARNBY_TESTS=ON >/dev/null
cmake --build "$build" ${TARNBY_BUILD_JOBS:+-j "$TARNBY_BUILD_JOBS"} --target tarnby-service stagehand qv1 tarnby-launch tarnby-webservices-standin veltro-app \
  veltro-app-helper qvnotify_program

bin="$PWD/$build"
qv1="$bin/cli/qv1"
launch="$bin/platform/launchd/tarnby-launch"
state="$PWD/.run/webservices"
daemons="$prefix/etc/launchd/LaunchDaemons"
logs="$prefix/var/log/Veltro"
mkdir -p "$state" "$daemons" "$logs"

# A launch property list for one of our programs.
write_plist() {  # label program [machservice]
  local file="$daemons/$1.plist" mach=""
  [ -n "${3:-}" ] && mach="<key>MachServices</key><dict><key>$3</key><true/></dict>"
  local run_at_load="<true/>" keep_alive="<true/>"  # a crashed service is started again
  if [ -n "${3:-}" ]; then
    run_at_load="<false/>"  # started on its first client
    keep_alive="<false/>"
  fi
  # A copy cut short (a full disk) is removed, not left to fill the disk further.
  if ! { cat >"$file.new" && chmod 0644 "$file.new" && mv "$file.new" "$file"; } <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>Label</key><string>$1</string>
  <key>ProgramArguments</key><array><string>$2</string></array>
  <key>RunAtLoad</key>$run_at_load
  <key>KeepAlive</key>$keep_alive
  $mach
  <key>StandardOutPath</key><string>$logs/$1.out.log</string>
  <key>StandardErrorPath</key><string>$logs/$1.out.log</string>
</dict>
</plist>
EOF
  then
    rm -f "$file.new"
    echo "Could not write $file." >&2
    exit 1
  fi
}

standin_pid=""
app_pid=""
notify_pid=""
bus_pid=""
stop_all() {
  trap - INT TERM EXIT
  echo
  echo "Stopping..."
  if [ -n "$app_pid" ]; then
    # The application asks its page, then ends by itself; a hung one is killed.
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  for pid in "$notify_pid" "$bus_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for label in net.veltro.stagehand com.tarnby.service; do
    "$launch" unload "$daemons/$label.plist" 2>/dev/null || true
  done
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  echo "Stopped. The database and logs stay under $TARNBY_ROOT."
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A job left loaded by an earlier run that did not stop in order goes first.
for label in net.veltro.stagehand com.tarnby.service; do
  "$launch" unload-label "$label" >/dev/null 2>&1 || true
done

ready="$state/ready"
rm -f "$ready"
read -r -a standin_args <<<"${TARNBY_STANDIN_ARGS:-}"
"$bin/testing/tarnby-webservices-standin" --state "$state" --configure-service \
  --ready-file "$ready" ${standin_args[@]+"${standin_args[@]}"} >"$state/requests.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 300); do
  [ -s "$ready" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$state/requests.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$ready" ] || { echo "The web-services stand-in did not start." >&2; exit 1; }

# The helper installed as the application installs it from beside itself (the same file and
# property list), so that the application finds it current and has nothing to install.
install_helper() {
  local label=net.veltro.stagehand
  local tools="$prefix/usr/local/libexec/PrivilegedHelperTools"
  mkdir -p "$tools"
  if ! cp "$bin/app/libexec/tarnby/$label" "$tools/$label.new" ||
    ! chmod 0755 "$tools/$label.new" || ! mv "$tools/$label.new" "$tools/$label"; then
    rm -f "$tools/$label.new"
    echo "Could not install the helper into $tools." >&2
    exit 1
  fi
  local t=$'\t'
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
    '<plist version="1.0">' '<dict>' \
    "${t}<key>Label</key>" "${t}<string>$label</string>" \
    "${t}<key>ProgramArguments</key>" "${t}<array>" "${t}${t}<string>$tools/$label</string>" "${t}</array>" \
    "${t}<key>KeepAlive</key>" "${t}<false/>" \
    "${t}<key>MachServices</key>" "${t}<dict>" "${t}${t}<key>$label</key>" "${t}${t}<true/>" "${t}</dict>" \
    '</dict>' '</plist>' >"$daemons/$label.plist.new" &&
    chmod 0644 "$daemons/$label.plist.new" &&
    mv "$daemons/$label.plist.new" "$daemons/$label.plist" || {
    rm -f "$daemons/$label.plist.new"
    echo "Could not write $daemons/$label.plist." >&2
    exit 1
  }
}

write_plist com.tarnby.service "$bin/service/main/tarnby-service"
install_helper
"$launch" load "$daemons/com.tarnby.service.plist"
"$launch" load "$daemons/net.veltro.stagehand.plist"

echo "Waiting for the service to answer..."
for _ in $(seq 1 600); do
  "$qv1" service info >/dev/null 2>&1 && break
  sleep 0.2
done
if ! "$qv1" service info >/dev/null 2>&1; then
  echo "The service did not answer; see $logs." >&2
  exit 1
fi

# Copies a file into a folder under a temporary name, then renames it: a copy cut short (a full
# disk) is removed, and the file in place is never half written.
copy_whole() {  # source folder
  local target="$2/$(basename "$1")"
  if ! cp "$1" "$target.new" || ! mv "$target.new" "$target"; then
    rm -f "$target.new"
    echo "Could not copy $1 into $2." >&2
    exit 1
  fi
}

# The application's string table, where the installation puts it.
translations="$prefix/var/lib/Veltro/Dir Izedora/translations"
mkdir -p "$translations"
for table in app/webui/translations/*.json; do
  copy_whole "$table" "$translations"
done
acknowledgements="$prefix/var/lib/Veltro/Dir Izedora/Documentation/Acknowledgements"
mkdir -p "$acknowledgements"
copy_whole app/shell/data/Acknowledgements.txt "$acknowledgements"

# The application needs a session bus for its single instance and the agent for notifications;
# without a running one it gets a private bus of its own for this run.
bus_line="the desktop's"
start_private_bus() {
  local socket="$prefix/tmp/veltro-session-bus"
  rm -f "$socket"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" \
    >"$logs/session-bus.out.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$socket" ] && break
    sleep 0.05
  done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$socket"
  bus_line="private (pid $bus_pid)"
}

app_line="not started: no display. To open the window later, run with a display set:
                          DISPLAY=:0 scripts/run.sh   (or WAYLAND_DISPLAY), or in this root:
                          TARNBY_ROOT=$TARNBY_ROOT $bin/app/shell/veltro-app"
notify_line="not started: no display"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || ! dbus-send --session --print-reply \
      --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    start_private_bus
  fi
  notify_log="$logs/qvnotify.out.log"
  "$bin/companions/qvnotify/qvnotify" >"$notify_log" 2>&1 &
  notify_pid=$!
  notify_line="running (pid $notify_pid), output: $notify_log"
  app_log="$logs/veltro-app.out.log"
  "$bin/app/shell/veltro-app" >"$app_log" 2>&1 &
  app_pid=$!
  app_line="running (pid $app_pid), output: $app_log"
fi

standin_line="$(cat "$ready")   requests: $state/requests.log
                        pid $standin_pid, options: ${TARNBY_STANDIN_ARGS:-none}"

cat <<EOF

Tarnby is running under $TARNBY_ROOT
  web-services stand-in $standin_line
  service log           $logs/veltro-service.log
  helper                net.veltro.stagehand (started on its first client)
  Veltro App            $app_line
  qvnotify              $notify_line
EOF
stopped="the helper, the service and the stand-in"
if [ -n "$app_pid" ]; then
  stopped="the application, $stopped"
  cat <<EOF
  session bus           $bus_line

In the window: the sample catalogue by suite. Sign in first (the service installs only for a
signed-in user): with "qv1 user login" below, or with the window's Sign in where the desktop
hands "qvapp:" addresses to veltro-app (an installation registers that; this run does not).
Then install and uninstall a product there; its files go under $prefix/opt. To see an update,
start with TARNBY_STANDIN_ARGS="--withhold com.tarnby.atlas-1.1.0", install Tarnby Sample Atlas
(1.0.0), then release 1.1.0 with "kill -USR1 $standin_pid" and press "Check for updates".
EOF
fi
cat <<EOF

Try, in another terminal (export TARNBY_ROOT=$TARNBY_ROOT first):
  $qv1 service info
  $qv1 product list
  $qv1 user login -u sam@example.invalid         (the stand-in's sample user; password: sample-password)
  $qv1 package query com.tarnby.atlas -v 1.0.0
  $qv1 product info com.tarnby.atlas
Install a product without the window (signed in): download its installer, unpack it, run it:
  cd "\$(mktemp -d)"
  $qv1 package download com.tarnby.atlas -v 1.0.0
  unzip com.tarnby.atlas-1.0.0.zip && "./Tarnby Sample Atlas Installer.app/Contents/MacOS/install"
  $qv1 product list -i
To see an update, start with TARNBY_STANDIN_ARGS="--withhold com.tarnby.atlas-1.1.0", install
1.0.0 as above, release 1.1.0 with "kill -USR1 $standin_pid", then:
  $qv1 package query com.tarnby.atlas     (lists 1.1.0 at once)
  $qv1 product list -u                     (lists it after the service's next update check,
                                           every 20 minutes; a restart does not check sooner)
An install through the service and the helper, update and uninstall, as tests (tests/e2e):
  cmake --build $build && ctest --test-dir $build -L e2e

Ctrl-C here, or "kill $$" from another terminal, stops $stopped.
EOF
while kill -0 "$standin_pid" 2>/dev/null; do
  sleep 1
done
echo "The web-services stand-in ended; see $state/requests.log." >&2
