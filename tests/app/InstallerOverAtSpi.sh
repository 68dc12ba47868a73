#!/usr/bin/env bash
# The real installer program read through the accessibility bus, as a screen
# reader reads it: under Xvfb with a window manager, in a session bus of its
# own with the accessibility bus and its registry, against the demo server,
# driven by key presses. Once in English to the done screen, once in German
# to a failed check (a release not signed by us), and once in English through
# a download the server cuts, cancelled while it waits to reconnect (never
# waited through). The release is large enough for the download's note to
# change many times a second, as a real download's does.
#   InstallerOverAtSpi.sh SOURCE_DIR DEMO_BUILD_DIR APPLICATIONS_DIR
# Exit 77 (skipped) when the demo configuration has not been built.
set -euo pipefail
source_dir=$1
demo_build=$2
applications=$3
installer_bundle="$demo_build/Ombrel Installer.app"
if [ ! -x "$installer_bundle/Contents/MacOS/ombrel-installer" ] || [ ! -x "$demo_build/demo-tools/demo-server" ]; then
  echo "the demo configuration is not built ($demo_build); skipped"
  exit 77
fi
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher=$candidate && break
done
[ -n "$launcher" ] || { echo "at-spi2-core is not installed (scripts/install-deps installs it)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-atspi-XXXXXX")
server= xvfb= wm=
cleanup() {
  for pid in $server $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done

failures=0
# One run: a fresh release, folders and server for the scenario, then the
# reader in a session bus of its own.
run() { # scenario language flow
  local scenario=$1 language=$2 flow=$3 dir="$work/$1"
  mkdir -p "$dir/tmp" "$dir/config" "$dir/data" "$dir/Downloads" "$applications"
  rm -rf "${applications:?}"/* "$applications"/.[!.]* 2>/dev/null || true
  local release_args=(--output "$dir/release/volume" --version 1.4.0 --image "$dir/release/Ombrel.dmg"
                      --payload 8:30000000)
  [ "$scenario" = not-ours ] && release_args+=(--unsigned)
  "$demo_build/bin/make-sample-release" "${release_args[@]}" >/dev/null
  cp -a "$installer_bundle" "$dir/Downloads/"
  # The download lasts long enough for the working screen to be read.
  "$demo_build/demo-tools/demo-server" --port 47443 --authority "$demo_build/demo-server/ca.pem" \
    --image "$dir/release/Ombrel.dmg" --version 1.4.0 --scenario "$scenario" --download-seconds 15 \
    >"$dir/server.log" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q "demo server on" "$dir/server.log" 2>/dev/null && break; sleep 0.1; done
  grep -q "demo server on" "$dir/server.log" || { cat "$dir/server.log"; exit 1; }

  echo "== $scenario, in $language"
  TMPDIR="$dir/tmp" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    timeout 240 dbus-run-session -- bash -c '
      # The accessibility bus and its registry, started as a desktop session does.
      "$1" --launch-immediately >/dev/null 2>&1 &
      launcher=$!
      shift
      status=0
      /usr/bin/python3 "$@" || status=$?
      kill "$launcher" 2>/dev/null || true
      exit "$status"' _ "$launcher" "$source_dir/tests/app/ReadOverAtSpi.py" \
      "$dir/Downloads/Ombrel Installer.app/Contents/MacOS/ombrel-installer" "$language" "$flow" \
    || failures=$((failures + 1))
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}

run normal en done
run not-ours de failed
run cut en cancelled
exit $((failures > 0))
