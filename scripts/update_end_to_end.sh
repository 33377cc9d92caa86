#!/bin/bash
# The whole self-update on real processes: bundles 5 and 6 made with mevaro-bundle and the test
# key, a local HTTPS feed, bridge 5 started from its installed bundle as the tray app on an Xvfb
# display with trayer as the tray. "Check for updates…" is chosen in the menu and the offer
# answered with real key events while an analysis runs: the installation waits (new requests
# get 503) until the analysis has answered whole, then bridge 6 runs from the same place
# (bridge.json names it) and nothing of bridge 5 is left. Then the same with a broken 7 that
# exits at start: bridge 6 comes back, its bundle byte for byte as before.
#
# Usage: scripts/update_end_to_end.sh [build bin directory] [screenshot directory]
# Exit 77 (skipped) when the display tools are missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$repo/build/default/bin}"
shots="${2:-}"
for tool in Xvfb trayer xdotool curl openssl python3 mksquashfs; do
  command -v "$tool" >/dev/null || { echo "update end to end: $tool missing, skipped"; exit 77; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # The bridges the update started run in sessions of their own.
  for pid in $(cat "$work"/started 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "update end to end: $*" >&2
  tail -n 20 "$work/bridge.log" >&2 || true
  [ -n "$shots" ] && import -window root "$shots/update-end-to-end-failure.png" 2>/dev/null
  exit 1
}
wait_for() {
  local tries="$1"; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$work"/{home,config,data,tmp,bin,releases,runtime}
chmod 700 "$work/runtime"
cp "$repo/tests/fixtures/fake-codex" "$work/bin/codex"
source "$repo/scripts/update_feed.sh"
start_update_feed "$work" "$bin/mevaro-bridge" || fail "the update feed did not start"

release() {  # release BUILD EXECUTABLE
  "$bin/mevaro-bundle" --executable "$2" --version "1.$1" --build "$1" \
    --key "$repo/tests/fixtures/update-signing-test-key.pem" --output "$work/releases/$1" \
    --url "https://$feed_host/bridge/MevaroCLIBridge-$1.squashfs" >"$work/releases/$1.json"
}
release 5 "$bin/mevaro-bridge"
release 6 "$bin/mevaro-bridge"
installed="$work/home/.local/lib/mevaro-bridge"
mkdir -p "$installed"
cp -a "$work/releases/5/Mevaro CLI Bridge.app" "$installed/"
app="$installed/Mevaro CLI Bridge.app"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x640x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)

# Seen the welcome; automatic checks off.
echo '{"BridgeWelcomeShown": true}' >"$work/config/net.lumquist.mevaro.bridge.json"
descriptor="$work/data/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  "$descriptor" "$1" 2>/dev/null; }
start_bridge() {
  env -i DISPLAY="$DISPLAY" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" PATH="$work/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work/runtime" \
    MEVARO_TEST_UPDATE_CA="$feed_ca" MEVARO_TEST_UPDATE_CONNECT_TO="$feed_route" \
    FAKE_CODEX_MODE=held FAKE_CODEX_RELEASE="$work/release-analysis" \
    FAKE_CODEX_RECORD="$work/codex" "$app/Contents/MacOS/mevaro-bridge" >>"$work/bridge.log" 2>&1 &
  echo $! >>"$work/started"
}
running_version() { [ "$(field bridgeVersion)" = "$1" ]; }
install_offered() {  # install_offered: the menu's check, then Return on the offer
  xdotool mousemove 1012 12 click 1
  sleep 0.5
  xdotool key Up Up Up Up Return
  sleep 1
  xdotool key Return
}

start_bridge
wait_for 200 running_version "1.5 (5)" || fail "bridge 5 did not publish itself"
old_pid="$(field processIdentifier)"
port="$(field port)"
token="$(field token)"
ask() {  # ask OUTPUT: one analysis request, its HTTP status on standard output
  curl -s -m 120 -o "$1" -w '%{http_code}' "http://127.0.0.1:$port/v1/chat/completions" \
    -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"model":"codex","messages":[{"role":"user","content":"Summarise the meeting."}]}'
}
ask "$work/answer" >"$work/answer.status" &
wait_for 100 test -e "$work/codex.stdin" || fail "the analysis did not start"

cp "$work/releases/6/MevaroCLIBridge-6.squashfs" "$feed_dir/bridge/"
cp "$work/releases/6.json" "$feed_dir/bridge/latest.json"
install_offered
# Staged, then waiting for the analysis: the server answers new requests 503.
probe() {
  curl -s -m 5 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/v1/models"
}
paused() { [ "$(probe)" = 503 ]; }
wait_for 1200 paused || fail "the paused server did not answer 503"
if [ -n "$shots" ]; then
  xdotool mousemove 1012 12 click 1
  sleep 0.8
  import -window root "$work/waiting.png"
  convert "$work/waiting.png" -trim +repage "$shots/menu-update-waiting.png"
  xdotool key Escape
fi
running_version "1.5 (5)" || fail "bridge 5 was replaced while the analysis ran"
touch "$work/release-analysis"
answered() { [ -s "$work/answer.status" ]; }
wait_for 1200 answered || fail "the analysis did not answer"
answered_at="$(date +%s.%N)"
wait_for 1200 running_version "1.6 (6)" || fail "bridge 6 did not publish itself"
published_at="$(date +%s.%N)"
grep -q '"status":"ok"\|# Codex' "$work/answer" || fail "the analysis did not answer whole"
[ "$(cat "$work/answer.status")" = 200 ] ||
  fail "the analysis answered $(cat "$work/answer.status")"
new_pid="$(field processIdentifier)"
echo "$new_pid" >>"$work/started"
kill -0 "$old_pid" 2>/dev/null && fail "bridge 5 still runs"
only_the_bundle() { [ -z "$(ls -A "$installed" | grep -v '^Mevaro CLI Bridge.app$')" ]; }
wait_for 100 only_the_bundle || fail "the update left $(ls -A "$installed")"
cmp -s "$app/Contents/MacOS/mevaro-bridge" \
  "$work/releases/6/Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge" ||
  fail "the installed bundle is not release 6"
echo "update end to end: 5 -> 6 while an analysis ran; from the old bridge's last answer to" \
  "the new bridge.json $(awk "BEGIN { print $published_at - $answered_at }") s (aim: 1 s)"

# A broken 7 that exits at start: the finisher puts 6 back.
printf '#!/bin/sh\nexit 3\n' >"$work/broken"
chmod 755 "$work/broken"
release 7 "$work/broken"
(cd "$app" && find . -type f -exec sha256sum {} + | sort) >"$work/six.sums"
cp "$work/releases/7/MevaroCLIBridge-7.squashfs" "$feed_dir/bridge/"
cp "$work/releases/7.json" "$feed_dir/bridge/latest.json"
install_offered
offered_at="$(date +%s.%N)"
another_bridge() {
  local pid
  pid="$(field processIdentifier)"
  [ -n "$pid" ] && [ "$pid" != "$new_pid" ]
}
wait_for 1200 another_bridge || fail "no bridge came back after the broken update"
running_version "1.6 (6)" || fail "after the broken update $(field bridgeVersion) runs"
echo "$(field processIdentifier)" >>"$work/started"
(cd "$app" && find . -type f -exec sha256sum {} + | sort) | cmp -s - "$work/six.sums" ||
  fail "bundle 6 is not as it was"
wait_for 100 only_the_bundle || fail "the rollback left $(ls -A "$installed")"
rolled_back_after="$(awk "BEGIN { print $(date +%s.%N) - $offered_at }")"
echo "update end to end: broken 7 rolled back to 6; $rolled_back_after s from the install" \
  "(staging included) to 6 serving again"
