#!/bin/bash
# Pictures of the tray app as a person sees it: the bridge on an Xvfb display of its own with
# trayer as the tray, a fake Codex busy with an analysis and a fake Claude Code that is not
# signed in. Shows the first start's question about update checks, opens the menu, the AI tools
# submenu, the settings window and the Quit alert and saves each as a PNG (black desktop
# trimmed away). The bridge runs from a bundle made with mevaro-bundle (version 1.5), so that
# an update to 1.6 can be installed: its section is shown failed, available, and waiting for
# the running analysis. Then the window that stands in where no tray exists, and the icon on
# black, white and grey panels at 1x and 2x. Fails when a picture is missing or blank.
#
# Usage: scripts/screenshots.sh [bridge executable] [output directory]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bridge="${1:-$repo/build/default/bin/mevaro-bridge}"
out="${2:-$repo/build/screenshots}"
width=1024
height=640

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "screenshots: $*" >&2; exit 1; }

# Waits up to 10 s for a command to succeed.
wait_for() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$out" "$work"/{home,config,data,tmp,bin}
rm -f "$out"/*.png
cp "$repo/tests/fixtures/fake-codex" "$work/bin/codex"
cp "$repo/tests/fixtures/fake-claude" "$work/bin/claude"

# The update feed (scripts/update_feed.sh); no feed file yet: checks get a 404.
source "$repo/scripts/update_feed.sh"
start_update_feed "$work" "$bridge" || fail "the update feed did not start"

# Releases 5 and 6 of this build's bridge, signed with the test key; 5 is the one that runs.
release() {
  "$(dirname "$bridge")/mevaro-bundle" --executable "$bridge" --version "1.$1" --build "$1" \
    --key "$repo/tests/fixtures/update-signing-test-key.pem" --output "$work/releases/$1" \
    --url "https://$feed_host/bridge/MevaroCLIBridge-$1.squashfs" >"$work/releases/$1.json" ||
    fail "mevaro-bundle could not make release $1"
}
mkdir -p "$work/releases" "$work/lib"
release 5
release 6
cp -a "$work/releases/5/Mevaro CLI Bridge.app" "$work/lib/"

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${width}x${height}x24" 3>"$work/display" \
  >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top --align right --widthtype request --height 24 --tint 0xdddddd \
  --transparent true --alpha 0 >/dev/null 2>&1 &
pids+=($!)

# No session bus: the tray is trayer's XEmbed one, and nothing of the caller's desktop is
# reached (an unreachable address keeps D-Bus from starting a bus of its own).
env -i DISPLAY="$DISPLAY" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" PATH="$work/bin" LANG=C.UTF-8 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  MEVARO_TEST_UPDATE_CA="$feed_ca" MEVARO_TEST_UPDATE_CONNECT_TO="$feed_route" \
  FAKE_CODEX_MODE=hang FAKE_CODEX_RECORD="$work/codex" FAKE_CLAUDE_MODE=not-signed-in \
  "$work/lib/Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge" >"$work/bridge.log" 2>&1 &
bridge_pid=$!
pids+=($bridge_pid)

descriptor="$work/data/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json"
wait_for grep -q '"codex"' "$descriptor" 2>/dev/null || fail "the bridge published no ready Codex"
read -r port token < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["port"], d["token"])' "$descriptor")

# One analysis that runs until the bridge ends it, so the menu shows a task and Quit asks.
task=$(printf '{"v":1,"title":"Weekly review","part":2,"parts":3}' | base64 -w0 | tr '+/' '-_' | tr -d '=')
curl -s -m 120 "http://127.0.0.1:$port/v1/chat/completions" -H "Authorization: Bearer $token" \
  -H "X-Mevaro-Task: $task" -H 'Content-Type: application/json' \
  -d '{"model":"codex","messages":[{"role":"user","content":"Summarise the meeting."}]}' \
  >/dev/null 2>&1 &
pids+=($!)
wait_for test -e "$work/codex.stdin" || fail "the analysis did not start"

shot() {
  sleep 0.8
  import -window root "$work/$1.png"
  convert "$work/$1.png" -trim +repage "$out/$1.png"
}
open_menu() { xdotool mousemove $((width - 12)) 12 click 1; sleep 0.5; }

# A first start asks once about automatic update checks; "Not now" (Escape) keeps them off.
shot welcome-dialog
xdotool key Escape
sleep 0.3

open_menu
shot menu
# Keyboard moves skip disabled lines: the title item, then the submenu.
xdotool key Down Down Right
shot ai-tools-submenu
# In the submenu: the sign-in button for Claude Code, then "Local command…".
xdotool key Down Return
shot settings-window
xdotool key Escape
sleep 0.3
open_menu
# Up from the top wraps to the last item, Quit.
xdotool key Up Return
shot quit-alert
xdotool key Escape
sleep 0.3
kill -0 "$bridge_pid" 2>/dev/null || fail "Cancel in the Quit alert ended the bridge"

# The update section. "Check for updates…" is the fourth item up from the bottom (Quit, About,
# the toggle; the caption line cannot be chosen). The feed answers 404 first: the check fails.
check_for_updates() { open_menu; xdotool key Up Up Up Up Return; }
check_for_updates
shot update-check-failed
xdotool key Return
sleep 0.3
open_menu
shot menu-update-failed
xdotool key Escape
sleep 0.3
# Then it names release 6: the offer, answered Later, and the menu's install line.
cp "$work/releases/6/MevaroCLIBridge-6.squashfs" "$feed_dir/bridge/"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m["releaseNotesURL"]=sys.argv[2]; print(json.dumps(m))' \
  "$work/releases/6.json" "https://$feed_host/en/notes.html" >"$feed_dir/bridge/latest.json"
check_for_updates
shot update-offer
xdotool key Escape
sleep 0.3
open_menu
shot menu-update-available
xdotool key Escape
sleep 0.3
# Installed this time: staged, it waits for the analysis, which never ends here. New requests
# are answered 503 meanwhile.
check_for_updates
sleep 1
xdotool key Return
paused() {
  [ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/v1/models")" = 503 ]
}
for _ in $(seq 300); do paused && break; sleep 0.1; done
paused || fail "the installation did not come to wait for the analysis"
open_menu
shot menu-update-waiting
xdotool key Escape
sleep 0.3

# Where no tray exists at all (stock GNOME), the bridge's window stands in for the icon a
# moment after start: a second bridge of its own on a display of its own with no tray.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${width}x${height}x24" 3>"$work/plain-display" \
  >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/plain-display" || fail "the second Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/plain-display")"
mkdir -p "$work/plain"/{home,config,data,tmp}
env -i DISPLAY="$DISPLAY" HOME="$work/plain/home" XDG_CONFIG_HOME="$work/plain/config" \
  XDG_DATA_HOME="$work/plain/data" TMPDIR="$work/plain/tmp" PATH="$work/bin" LANG=C.UTF-8 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" FAKE_CLAUDE_MODE=not-signed-in \
  "$bridge" >"$work/plain-bridge.log" 2>&1 &
pids+=($!)
# The first start's question comes first; the window follows three seconds after start.
wait_for xdotool search --onlyvisible --name '^Mevaro CLI Bridge$' >/dev/null ||
  fail "the bridge without a tray showed nothing"
sleep 3.5
shot no-tray-first-start
xdotool key Escape
sleep 0.5
wait_for xdotool search --onlyvisible --name '^Mevaro CLI Bridge$' >/dev/null ||
  fail "no window stood in for the missing tray"
shot no-tray-window

# The icon on black, white and grey panels at 1x and 2x, from the tray's own drawing code.
QT_QPA_PLATFORM=offscreen "$(dirname "$bridge")/tray_icon_sheet" "$out" ||
  fail "the icon sheets were not drawn"

status=0
for name in welcome-dialog menu ai-tools-submenu settings-window quit-alert update-check-failed \
  menu-update-failed update-offer menu-update-available menu-update-waiting no-tray-first-start \
  no-tray-window \
  tray-icon-1x tray-icon-2x; do
  file="$out/$name.png"
  if [ ! -s "$file" ]; then
    echo "screenshots: $name.png is missing" >&2
    status=1
    continue
  fi
  read -r w h deviation < <(convert "$file" -format '%w %h %[fx:standard_deviation]\n' info:)
  if ((w < 100 || h < 50)) || awk "BEGIN { exit !($deviation < 0.05) }"; then
    echo "screenshots: $name.png is blank (${w}x${h}, deviation $deviation)" >&2
    status=1
  else
    echo "screenshots: $file (${w}x${h})"
  fi
done
exit $status
