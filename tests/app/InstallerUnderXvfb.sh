#!/usr/bin/env bash
# The real installer program under a real X server (Xvfb), driven only by key
# presses, from launch to Open, against the demo server. It runs the demo
# configuration's build, whose Applications folder lies under build/.
#   InstallerUnderXvfb.sh SOURCE_DIR DEMO_BUILD_DIR APPLICATIONS_DIR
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

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrel-xvfb-XXXXXX")
server= xvfb= wm= installer=
# Ends a child of this script and reaps it: SIGTERM, then SIGKILL when it has
# not ended after a while.
stop_child() { # pid
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for pid in $installer $wm $xvfb $server; do stop_child "$pid"; done
  # The sample application started by Open, and whatever the install left.
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      "$applications"/Ombrel.app/*|"$work"/*) kill -KILL "${proc#/proc/}" 2>/dev/null || true ;;
    esac
  done
  rm -rf "$work"
}
trap cleanup EXIT
# Waits until the demo server (pid) has said it listens for the n-th time;
# gives up when it has ended.
wait_for_server() { # pid n
  for _ in $(seq 600); do
    [ "$(grep -c "demo server on" "$work/server.log" 2>/dev/null)" -ge "$2" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/server.log"
  echo "the demo server did not start"
  exit 1
}
mkdir -p "$work/tmp" "$work/config" "$work/data" "$work/Downloads" "$applications"
rm -rf "${applications:?}"/* "$applications"/.[!.]* 2>/dev/null || true

"$demo_build/bin/make-sample-release" --output "$work/release/volume" --version 1.4.0 \
  --image "$work/release/Ombrel.dmg" >/dev/null
cp -a "$installer_bundle" "$work/Downloads/"

"$demo_build/demo-tools/demo-server" --port 47443 --authority "$demo_build/demo-server/ca.pem" \
  --image "$work/release/Ombrel.dmg" --version 1.4.0 >"$work/server.log" 2>&1 &
server=$!
wait_for_server "$server" 1

export TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
unset QT_QPA_PLATFORM
"$source_dir/scripts/drive-xvfb" "$work/Downloads/Ombrel Installer.app/Contents/MacOS/ombrel-installer" \
  "$work" normal "$demo_build/demo-tools/screenshot" "$applications"

failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
status=$(awk '$1 == "status" {print $2}' "$work/result")
after=$(awk '$1 == "after_open_ms" {print $2}' "$work/result")
check "the installer exits with 0 after Open ($after ms; was $status)" test "$status" = 0
check "the application is installed and passes the assessment" \
  "$demo_build/bin/spctl" --assess --type execute "$applications/Ombrel.app"

check "the sample application was started" grep -q "^sample_running " "$work/result"
check "the installer's bundle copy is in the Trash" test -f "$work/data/Trash/files/Ombrel Installer.app/Contents/Info.plist"
check "the copy left Downloads" test ! -e "$work/Downloads/Ombrel Installer.app"
check "no download, mount or staging folder is left" test -z "$(ls -A "$work/tmp" | grep -v "^ombrel-hdiutil-")"
for event in opened language_picked download_started download_finished install_started install_finished \
             app_opened installer_trashed; do
  check "the server received $event" grep -q "^event  ombrel-installer: $event" "$work/server.log"
done
# Once more on a display with a window manager (openbox), as on a desktop.
cp -a "$installer_bundle" "$work/Downloads/"
Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>"$work/display2" 2>/dev/null &
xvfb=$!
for _ in $(seq 600); do [ -s "$work/display2" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
[ -s "$work/display2" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$work/display2")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
fi
events() { grep -c "^event  ombrel-installer: $1" "$work/server.log" || true; }
# Waits until the server has received the event count times. While the
# installer runs, gives up when it has ended and the server has not received
# it since; after it ended, what it sent may still be on its way.
wait_for_events() { # name count
  local ended=
  for _ in $(seq 600); do
    [ "$(events "$1")" -ge "$2" ] && return 0
    if [ -n "$installer" ] && ! kill -0 "$installer" 2>/dev/null; then
      [ -n "$ended" ] && return 1
      ended=yes
    fi
    sleep 0.1
  done
  return 1
}
# Starts the installer with the default action for every signal (a shell's
# background job would otherwise start with SIGINT ignored); sets installer.
# With a command before it, the installer is what that command ends by
# executing.
launch() { # [command...]
  "$@" env --default-signal "$work/Downloads/Ombrel Installer.app/Contents/MacOS/ombrel-installer" >/dev/null 2>&1 &
  installer=$!
  wait_for_events opened $(($(events opened) + 1)) || echo "the installer did not report opening"
}
# Waits for the installer to end; status is what it ended with, or "running"
# when it was still running after a minute (then it is killed).
wait_for_end() {
  status=running
  for _ in $(seq 600); do
    kill -0 "$installer" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$installer" 2>/dev/null; then
    stop_child "$installer"
  else
    wait "$installer" && status=0 || status=$?
  fi
  installer=
}
end_with() { # signal
  kill -"$1" "$installer"
  wait_for_end
}
# The installer's window, once it shows.
installer_window() {
  timeout 120 xdotool search --sync --onlyvisible --pid "$installer" | head -1
}
press() { # key
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window" || true
  xdotool key --clearmodifiers "$1"
}

if [ -n "$wm" ]; then
  launch
  window=$(installer_window)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  eval "$(xdotool getwindowgeometry --shell "$window")"
  x0=$X y0=$Y
  # A plain click on the brand panel's background, then Return: the key
  # still reaches the window (no move was started by the click).
  picked=$(events language_picked)
  xdotool mousemove --sync $((x0 + 150)) $((y0 + 200)) click 1
  sleep 0.3
  xdotool key Return
  wait_for_events language_picked $((picked + 1)) || true
  check "a click on the background leaves Return to the window" test "$(events language_picked)" -gt "$picked"
  # A drag of the background moves the window with the pointer.
  xdotool mousemove --sync $((x0 + 150)) $((y0 + 200)) mousedown 1
  for step in $(seq 1 12); do
    xdotool mousemove --sync $((x0 + 150 + step * 10)) $((y0 + 200 + step * 5)); sleep 0.02
  done
  xdotool mouseup 1
  # The window manager places the window where the drag ended.
  for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ $((X - x0)) -ge 60 ] && [ $((Y - y0)) -ge 30 ] && break
    sleep 0.1
  done
  check "dragging the background moves the window (by $((X - x0)),$((Y - y0)))" \
    test $((X - x0)) -ge 60 -a $((Y - y0)) -ge 30
  closed=$(events closed_early)
  end_with TERM
  check "SIGTERM ends the program with 0 (was $status)" test "$status" = 0
  check "SIGTERM reports the early close" test "$(events closed_early)" -gt "$closed"
else
  echo "no openbox: the window manager checks are left out"
fi

# Ctrl+C in the terminal that started it and that terminal closing are the
# same termination request as the session's end: the early-close report, and
# status 0.
for signal in TERM INT HUP; do
  closed=$(events closed_early)
  launch
  end_with "$signal"
  check "SIG$signal ends the program with 0 (was $status)" test "$status" = 0
  check "SIG$signal reports the early close" test "$(events closed_early)" -gt "$closed"
done

# Quitting while the copy into Applications runs, over an older copy: the
# install gives up, its programs are stopped and reaped, and it leaves
# nothing behind. The copy program the installer starts is a stand-in for
# ditto, put in ditto's place for the installer alone (a mount namespace of
# its own), that says it started and waits until the installer has been told
# to quit; then it runs the real ditto over a release large enough to be
# copying still when the installer stops it.
stop_child "$server"
"$demo_build/bin/make-sample-release" --output "$work/large/volume" --version 1.5.0 --payload 16:67108864 \
  --image "$work/large/Ombrel.dmg" >/dev/null
"$demo_build/demo-tools/demo-server" --port 47443 --authority "$demo_build/demo-server/ca.pem" \
  --image "$work/large/Ombrel.dmg" --version 1.5.0 --download-seconds 0 >>"$work/server.log" 2>&1 &
server=$!
wait_for_server "$server" 2
rm -rf "${applications:?}"/* "$applications"/.[!.]* 2>/dev/null || true
"$demo_build/bin/make-sample-release" --output "$applications" --version 1.0.0 >/dev/null
cp -a "$applications/Ombrel.app" "$work/older.app"
temporary_before=$(ls -A "$work/tmp")

cp "$demo_build/bin/ditto" "$work/ditto"
mkfifo "$work/copy-started" "$work/copy-hold"
# Both ends held open here: neither the stand-in's open nor a read here can
# wait for a peer, and what is written stays until it is read.
exec 8<>"$work/copy-started" 9<>"$work/copy-hold"
cat >"$work/held-ditto" <<HELD
#!/bin/sh
echo "\$\$" >"$work/copy-started"
read -r _ <"$work/copy-hold"
exec "$work/ditto" "\$@"
HELD
chmod +x "$work/held-ditto"
closed=$(events closed_early)
ended_before=$(events 'install_finished\|install_failed')
launch unshare --mount --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
  sh "$work/held-ditto" "$demo_build/bin/ditto"
window=$(installer_window)
picked=$(events language_picked)
press Return
wait_for_events language_picked $((picked + 1)) || echo "the language was not picked"
press Return
# The copy starts after the download and the checks; it can no longer start
# once the installer has ended or its install is over.
copying=
for _ in $(seq 600); do
  read -r -t 0.5 -u 8 copying && break
  kill -0 "$installer" 2>/dev/null || break
  [ "$(events 'install_finished\|install_failed')" -gt "$ended_before" ] && break
done
check "the copy into Applications is caught running" test -n "$copying"
kill -TERM "$installer"
echo go >&9
wait_for_end
check "SIGTERM during the copy ends the program with 0 (was $status)" test "$status" = 0
exec 8>&- 9>&-
left=$(for proc in /proc/[0-9]*; do
  case "$(readlink "$proc/exe" 2>/dev/null)" in "$demo_build"/bin/*|"$work"/*) echo "${proc#/proc/}" ;; esac
  if { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | grep -q -- "$work/tmp\|$work/held-ditto"; then
    echo "${proc#/proc/}"
  fi
done
if [ -n "$copying" ] && [ -d "/proc/$copying" ]; then echo "$copying"; fi)
check "no program of the install runs on (left: ${left:-none})" test -z "$left"
check "nothing new in Applications ($(ls -A "$applications" | tr '\n' ' '))" test "$(ls -A "$applications")" = Ombrel.app
check "nothing new in the temporary folder" test "$(ls -A "$work/tmp")" = "$temporary_before"
check "the older copy is intact" diff -r --no-dereference "$work/older.app" "$applications/Ombrel.app"
wait_for_events closed_early $((closed + 1)) || true
check "quitting during the install reports the early close" test "$(events closed_early)" -gt "$closed"
rm -rf "${applications:?}"/* "$work/large" "$work/older.app"

stop_child "$wm"; wm=
stop_child "$xvfb"; xvfb=

exit $((failures > 0))
