#!/bin/bash
# Pictures of the tray app as a person sees it: the bridge on an Xvfb display of its own with
# trayer as the tray, a fake Codex busy with an analysis and a fake Claude Code that is not
# signed in. Shows the first start's question about update checks, opens the menu, the AI tools
# submenu, the settings window and the Quit alert and saves each as a PNG (black desktop
# trimmed away). The bridge runs from a bundle made with mevaro-bundle (version 1.5), so that
# an update to 1.6 can be installed: its section is shown failed, available, and waiting for
# the running analysis. Then the window that stands in where no tray exists, with no tool, with
# an analysis running and after three more changes (it must not move); the menu and the window
# of a second start on a dark style (qt6ct); and the icon on black, white and grey panels at 1x
# and 2x. Fails when a picture is missing or blank, or when the window moved.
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

# Waits up to 30 s for a command to succeed (a loaded machine starts the bridge slowly).
wait_for() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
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
# In the submenu: the sign-in button for Claude Code, "Choose the Antigravity program…", then
# "Local command…".
xdotool key Down Down Return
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
  "$work/releases/6.json" "https://$feed_host/en/notes.html" >"$work/feed-with-notes.json"
# The feed is signed as a whole: sign it again with the notes added.
"$(dirname "$bridge")/mevaro-bundle" --sign-feed "$work/feed-with-notes.json" \
  --key "$repo/tests/fixtures/update-signing-test-key.pem" >"$feed_dir/bridge/latest.json" ||
  fail "mevaro-bundle could not sign the feed again"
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
# moment after start: a second bridge of its own on a display of its own with no tray, and at
# first no tool at all on its PATH.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${width}x${height}x24" 3>"$work/plain-display" \
  >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/plain-display" || fail "the second Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/plain-display")"
mkdir -p "$work/plain"/{home,config,data,tmp,bin}
env -i DISPLAY="$DISPLAY" HOME="$work/plain/home" XDG_CONFIG_HOME="$work/plain/config" \
  XDG_DATA_HOME="$work/plain/data" TMPDIR="$work/plain/tmp" PATH="$work/plain/bin" LANG=C.UTF-8 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" FAKE_CODEX_MODE=hang \
  FAKE_CODEX_RECORD="$work/plain/codex" \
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
window=$(xdotool search --onlyvisible --name '^Mevaro CLI Bridge$' | head -n1)
place() { xdotool getwindowgeometry "$window" | awk '/Position/ {print $2}'; }
first_place=$(place)
same_place() {
  [ "$(place)" = "$first_place" ] || fail "the window moved from $first_place to $(place) ($1)"
}
shot no-tray-window-no-tool
# Codex is installed meanwhile; "Check tools again", the fifth button in the window's focus
# order (after the three "Choose the … program…" and "Local command…"), finds it.
cp "$repo/tests/fixtures/fake-codex" "$work/plain/bin/codex"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Tab Tab Tab Tab space
plain_descriptor="$work/plain/data/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json"
wait_for grep -q '"codex"' "$plain_descriptor" 2>/dev/null || fail "Check tools again found no Codex"
read -r plain_port plain_token < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["port"], d["token"])' "$plain_descriptor")
analyses=()
analyse() {
  curl -s -m 120 "http://127.0.0.1:$plain_port/v1/chat/completions" \
    -H "Authorization: Bearer $plain_token" -H "X-Mevaro-Task: $task" \
    -H 'Content-Type: application/json' \
    -d '{"model":"codex","messages":[{"role":"user","content":"Summarise the meeting."}]}' \
    >/dev/null 2>&1 &
  pids+=($!)
  analyses+=($!)
}
analyse
wait_for test -e "$work/plain/codex.stdin" || fail "the analysis in the window did not start"
shot no-tray-window-working
same_place "an analysis started"
# Three changes: two more analyses start, then the first one is called off.
analyse
sleep 1
same_place "a second analysis started"
analyse
sleep 1
same_place "a third analysis started"
kill "${analyses[0]}" 2>/dev/null || true
sleep 1.5
shot no-tray-window-after-changes
same_place "an analysis was called off"
echo "screenshots: the window stayed at $first_place over four changes"

# The menu and the window on a dark style (qt6ct's "darker" colours): a third display with a
# tray, and a second start of that bridge, which shows its window while the icon is in the
# tray (so without the sentence on how to get the icon).
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${width}x${height}x24" 3>"$work/dark-display" \
  >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/dark-display" || fail "the third Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/dark-display")"
trayer --edge top --align right --widthtype request --height 24 --tint 0x202020 \
  --transparent true --alpha 0 >/dev/null 2>&1 &
pids+=($!)
mkdir -p "$work/dark"/{home,config/qt6ct,data,tmp}
printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
  >"$work/dark/config/qt6ct/qt6ct.conf"
# Update checks already answered, so no question comes first.
printf '{"BridgeAutomaticUpdateChecks": false, "BridgeWelcomeShown": true}\n' \
  >"$work/dark/config/net.lumquist.mevaro.bridge.json"
dark_bridge() {
  env -i DISPLAY="$DISPLAY" HOME="$work/dark/home" XDG_CONFIG_HOME="$work/dark/config" \
    XDG_DATA_HOME="$work/dark/data" TMPDIR="$work/dark/tmp" PATH="$work/bin" LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" QT_QPA_PLATFORMTHEME=qt6ct \
    FAKE_CLAUDE_MODE=not-signed-in "$bridge"
}
dark_bridge >"$work/dark-bridge.log" 2>&1 &
pids+=($!)
wait_for grep -q '"codex"' "$work/dark/data/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json" \
  2>/dev/null || fail "the dark bridge published no ready Codex"
sleep 1
open_menu
shot menu-dark
xdotool key Escape
sleep 0.3
dark_bridge >"$work/dark-second.log" 2>&1 || fail "the second start did not hand over"
wait_for xdotool search --onlyvisible --name '^Mevaro CLI Bridge$' >/dev/null ||
  fail "a second start showed no window"
shot window-second-start-dark

# The icon on black, white and grey panels at 1x and 2x, from the tray's own drawing code.
QT_QPA_PLATFORM=offscreen "$(dirname "$bridge")/tray_icon_sheet" "$out" ||
  fail "the icon sheets were not drawn"

status=0
for name in welcome-dialog menu ai-tools-submenu settings-window quit-alert update-check-failed \
  menu-update-failed update-offer menu-update-available menu-update-waiting no-tray-first-start \
  no-tray-window-no-tool no-tray-window-working no-tray-window-after-changes menu-dark \
  window-second-start-dark \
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
