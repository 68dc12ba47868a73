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
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  # The sample application started by Open.
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      "$applications"/Ombrel.app/*) kill "${proc#/proc/}" 2>/dev/null || true ;;
    esac
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/config" "$work/data" "$work/Downloads" "$applications"
rm -rf "${applications:?}"/* "$applications"/.[!.]* 2>/dev/null || true

"$demo_build/bin/make-sample-release" --output "$work/release/volume" --version 1.4.0 \
  --image "$work/release/Ombrel.dmg" >/dev/null
cp -a "$installer_bundle" "$work/Downloads/"

"$demo_build/demo-tools/demo-server" --port 47443 --authority "$demo_build/demo-server/ca.pem" \
  --image "$work/release/Ombrel.dmg" --version 1.4.0 >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q "demo server on" "$work/server.log" 2>/dev/null && break; sleep 0.1; done
grep -q "demo server on" "$work/server.log" || { cat "$work/server.log"; exit 1; }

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
check "the installer exits with 0 (was $status)" test "$status" = 0
check "it exits within 2 s of Open (was $after ms)" test "$after" -lt 2000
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
exit $((failures > 0))
