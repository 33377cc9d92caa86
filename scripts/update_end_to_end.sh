#!/bin/bash
# The whole self-update on real processes, the way a user meets it. Releases 5 and 6 are made
# with mevaro-bundle and the test key and served by a local HTTPS feed. Release 5 is installed
# from its image with its own --install into a HOME of this run; the installed command starts
# the tray app on an Xvfb display with a private session bus, both started by a panel of ours
# (fake_tray_panel), which owns the status-notifier watcher and chooses menu items over D-Bus.
# The dialogs are answered with real key events.
#
#   1. "Check for updates…" while an analysis runs: the installation waits (new requests get
#      503) until the analysis has answered whole, then bridge 6 runs from the installed place,
#      and the command, the menu entry and the login entry still start it.
#   2. A broken 7 that exits at start: bridge 6 comes back, its bundle byte for byte as before.
#   3. A broken 8 that hangs without publishing: rolled back at the start limit (shortened for
#      the test through MEVARO_TEST_UPDATE_START_LIMIT_MS), one download, one start, the hung
#      process gone, bundle 6 byte for byte as before.
#   4. Bundle 6 on a folder it cannot write: release 9's image is handed over to the XDG
#      Downloads folder and opened, an alert tells how to finish, the server never pauses.
#
# With --case NAME it runs one case on its own, from a fresh HOME, so that each case reports
# by itself (CTest runs one test per case): upgrade (1), exits (2), hangs (3), hand-over (4).
# Cases 2 to 4 start from release 6, installed with its own --install.
#
# Given a screenshot folder, it saves the alerts of the roll-backs and the hand-over there.
#
# With --bench it measures instead (cases 1 to 3, the real start limit) and prints the figures
# beside their aims.
#
# Usage: scripts/update_end_to_end.sh [--bench] [--case NAME] [build bin directory]
#                                     [screenshot directory]
# Exit 77 (skipped) when a tool it needs is missing.
set -euo pipefail

bench=false
if [ "${1:-}" = --bench ]; then bench=true; shift; fi
case_name=all
if [ "${1:-}" = --case ]; then case_name="$2"; shift 2; fi
case "$case_name" in
  all | upgrade | exits | hangs | hand-over) ;;
  *) echo "update end to end: no case $case_name" >&2; exit 2 ;;
esac
runs() { [ "$case_name" = all ] || [ "$case_name" = "$1" ]; }  # runs CASE: this run has it
# The release installed first: 5 for the upgrade, else 6 (what the upgrade leaves).
first=6
runs upgrade && first=5
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${1:-$repo/build/default/bin}"
shots="${2:-}"
resources="$bin/../packaging/resources"
for tool in Xvfb dbus-daemon xdotool curl openssl python3 mksquashfs unsquashfs strip; do
  command -v "$tool" >/dev/null || { echo "update end to end: $tool missing, skipped"; exit 77; }
done
[ -x "$bin/fake_tray_panel" ] || { echo "update end to end: no fake_tray_panel, skipped"; exit 77; }

work="$(mktemp -d)"
pids=()
cleanup() {
  # The panel ends with its input and stops the display and the bus it started.
  exec 7>&- 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "${panel_pid:-0}" 2>/dev/null || break; sleep 0.1; done
  touch "$work/stop"
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  # The bridges an update started run in sessions of their own, and so do the broken versions.
  for pid in $(cat "$work"/started "$work"/hung.pids 2>/dev/null); do
    kill "$pid" 2>/dev/null || true
  done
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
poll=0.1
wait_for() {  # wait_for TRIES COMMAND...: TRIES polls apart by $poll
  local tries="$1"; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep "$poll"; done
  return 1
}
now() { date +%s.%N; }
report() {  # report TEXT... FIGURE AIM: a line of figures, marked when FIGURE misses AIM
  local aim="${*: -1}" figure="${*: -2:1}" text=("${@:1:$#-2}")
  local verdict=""
  awk "BEGIN { exit !($figure > $aim) }" && verdict=" -- MISSED"
  echo "update $($bench && echo bench || echo end to end): ${text[*]}$verdict"
}
seconds() { awk "BEGIN { printf \"%.2f\", $2 - $1 }"; }

home="$work/home"
mkdir -p "$home" "$work"/{config,data,tmp,bin,releases,runtime}
chmod 700 "$work/runtime"
cp "$repo/tests/fixtures/fake-codex" "$work/bin/codex"
# What the bridge opens (the handed-over image) is recorded, not opened.
printf '#!/bin/sh\necho "$1" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"
source "$repo/scripts/update_feed.sh"
start_update_feed "$work" "$bin/mevaro-bridge" || fail "the update feed did not start"

release() {  # release BUILD EXECUTABLE
  "$bin/mevaro-bundle" --executable "$2" --version "1.$1" --build "$1" \
    --key "$repo/tests/fixtures/update-signing-test-key.pem" --output "$work/releases/$1" \
    --resources "$resources" --url "https://$feed_host/bridge/MevaroCLIBridge-$1.squashfs" \
    >"$work/releases/$1.json"
}
publish() {  # publish BUILD: the feed offers it
  cp "$work/releases/$1/MevaroCLIBridge-$1.squashfs" "$feed_dir/bridge/"
  cp "$work/releases/$1.json" "$feed_dir/bridge/latest.json"
}
downloads_of() { grep -c "GET /bridge/MevaroCLIBridge-$1.squashfs" "$feed_log" || true; }
# The releases carry the build's executable and tray module without their debug sections: the
# same code, a tenth of the bytes to pack, copy and check at every step. Both are made at once.
mkdir -p "$work/stripped"
strip --strip-debug -o "$work/stripped/mevaro-bridge" "$bin/mevaro-bridge"
strip --strip-debug -o "$work/stripped/mevaro-bridge-tray.so" "$bin/mevaro-bridge-tray.so"
if [ "$first" = 5 ]; then
  release 5 "$work/stripped/mevaro-bridge" &
  making=$!
  release 6 "$work/stripped/mevaro-bridge"
  wait "$making" || fail "release 5 could not be made"
else
  release 6 "$work/stripped/mevaro-bridge"
fi

# A desktop of the run's own: the panel starts the display and a session bus for it.
mkfifo "$work/panel.in"
exec 7<>"$work/panel.in"
mkdir -p "$work/desktop"
# Only this script holds the FIFO's writing end (descriptor 7): closing it ends the panel.
"$bin/fake_tray_panel" "$work/desktop" <"$work/panel.in" >"$work/panel.out" 2>"$work/panel.err" \
  7>&- &
panel_pid=$!
pids+=("$panel_pid")
wait_for 150 grep -q '^desktop ' "$work/panel.out" ||
  fail "the desktop did not start: $(cat "$work/panel.err")"
read -r _ DISPLAY DBUS_SESSION_BUS_ADDRESS <"$work/panel.out"
export DISPLAY DBUS_SESSION_BUS_ADDRESS
panel() {  # panel COMMAND: its answer line on standard output
  local before
  before="$(wc -l <"$work/panel.out")"
  echo "$*" >&7
  answered() { [ "$(wc -l <"$work/panel.out")" -gt "$before" ]; }
  wait_for 450 answered || fail "the panel did not answer $*"
  tail -n 1 "$work/panel.out"
}
choose() {  # choose LABEL PREFIX: the menu item, as a user clicks it in the panel
  local answer
  answer="$(panel click "$1")"
  case "$answer" in clicked*) ;; *) fail "cannot choose $1: $answer" ;; esac
}
dialog() {  # dialog: the id of the bridge's alert on the screen
  xdotool search --onlyvisible --name '^Mevaro CLI Bridge$' 2>/dev/null | head -n 1
}
press() {  # press KEY...: into the alert, once it is there
  shown() { [ -n "$(dialog)" ]; }
  wait_for 300 shown || fail "no dialog to press $* in"
  xdotool windowfocus --sync "$(dialog)" key --clearmodifiers "$@"
}
shoot() {  # shoot NAME: the screen, trimmed, into the screenshot folder when one was given
  [ -n "$shots" ] || return 0
  import -window root "$work/screen.png" && convert "$work/screen.png" -trim +repage "$shots/$1.png"
}
dismiss() {  # dismiss: Return in the alert, and it is gone
  press Return
  gone() { [ -z "$(dialog)" ]; }
  wait_for 100 gone || fail "the dialog stayed after Return"
}

# The first release installed as the README says: the image opened, its own --install.
unsquashfs -q -no-progress -d "$work/image-$first" \
  "$work/releases/$first/MevaroCLIBridge-$first.squashfs" >/dev/null
as_user() {
  env -i HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    TMPDIR="$work/tmp" PATH="$home/.local/bin:$work/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    MEVARO_TEST_UPDATE_CA="$feed_ca" MEVARO_TEST_UPDATE_CONNECT_TO="$feed_route" \
    ${start_limit:+MEVARO_TEST_UPDATE_START_LIMIT_MS=$start_limit} \
    FAKE_CODEX_MODE=held FAKE_CODEX_RELEASE="$work/release-analysis" \
    FAKE_CODEX_RECORD="$work/codex" "$@"
}
as_user "$work/image-$first/mevaro-bridge" --install >>"$work/install.log" 2>&1 7>&- ||
  fail "the installation failed: $(cat "$work/install.log")"
installed="$home/.local/lib/mevaro-bridge"
app="$installed/Mevaro CLI Bridge.app"
executable="$app/Contents/MacOS/mevaro-bridge"
[ -x "$executable" ] || fail "nothing installed at $app"

# The settings: the welcome seen, automatic checks off, the XDG Downloads folder elsewhere.
echo '{"BridgeWelcomeShown": true}' >"$work/config/net.lumquist.mevaro.bridge.json"
printf 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n' >"$work/config/user-dirs.dirs"
descriptor="$work/data/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  "$descriptor" "$1" 2>/dev/null; }
start_limit=""
$bench || start_limit=5000
start_bridge() {  # start_bridge [PREFIX...]: the installed command, as a person types it
  as_user "$@" mevaro-bridge >>"$work/bridge.log" 2>&1 7>&- &
  echo $! >>"$work/started"
}
running_version() { [ "$(field bridgeVersion)" = "$1" ]; }
another_bridge() {  # another_bridge: bridge.json names a process other than $new_pid
  local pid
  pid="$(field processIdentifier)"
  [ -n "$pid" ] && [ "$pid" != "$new_pid" ]
}
# Until the end: when the installed bundle was swapped, when bridge.json changed (and when the
# process it names started), when it was removed and when the process it named ended, to the
# millisecond (bounded: it stops with the run, at the latest after 15 minutes).
python3 - "$app" "$descriptor" "$work/events" "$work/stop" <<'PY' &
import json, os, sys, time
app, descriptor, events, stop = sys.argv[1:]
bundle, published, serving, leaving = None, None, None, None
end = time.time() + 900
with open("/proc/uptime") as f:
    boot = time.time() - float(f.read().split()[0])  # /proc/stat's btime is whole seconds
def started(pid):
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return boot + ticks / os.sysconf("SC_CLK_TCK")
def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
with open(events, "a", buffering=1) as out:
    while time.time() < end and not os.path.exists(stop):
        try:
            inode = os.stat(app).st_ino
        except OSError:
            inode = None
        if inode is not None and inode != bundle:
            out.write(f"{time.time():.3f} bundle {inode}\n")
            bundle = inode
        try:
            status = os.stat(descriptor)
        except OSError:
            if published is not None:
                out.write(f"{time.time():.3f} removed\n")
                published, leaving = None, serving
            status = None
        if leaving is not None and not alive(leaving):
            out.write(f"{time.time():.3f} exited {leaving}\n")
            leaving = None
        try:
            if status is not None and (status.st_ino, status.st_mtime_ns) != published:
                with open(descriptor) as f:
                    d = json.load(f)
                serving = d["processIdentifier"]
                out.write(f"{status.st_mtime_ns / 1e9:.3f} descriptor {serving} "
                          f"{d['bridgeVersion'].split()[0]} {started(serving):.2f}\n")
                published = (status.st_ino, status.st_mtime_ns)
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.005)
PY
pids+=($!)
# event_after TIME KIND [PID-NOT] [VERSION]: the time of the first such event after TIME.
event_after() {
  awk -v after="$1" -v kind="$2" -v notpid="${3:-}" -v version="${4:-}" \
    '$1 > after && $2 == kind && (notpid == "" || $3 != notpid) &&
     (version == "" || $4 == version) { print $1; exit }' "$work/events"
}
# Every entry of the bundle with its type, mode and link target, and every file's digest.
sums() { (cd "$app" && find . -printf '%p %y %m %l\n' -type f -exec sha256sum {} + | sort); }
only_the_bundle() { [ -z "$(ls -A "$installed" | grep -v -e '^Mevaro CLI Bridge.app$' \
  -e '^installation.json$')" ]; }

start_bridge
wait_for 300 running_version "1.$first ($first)" || fail "bridge $first did not publish itself"
old_pid="$(field processIdentifier)"
new_pid="$old_pid"
port="$(field port)"
token="$(field token)"
choose "Launch at login"
autostart="$work/config/autostart/net.lumquist.mevaro.bridge.desktop"
wait_for 100 test -s "$autostart" || fail "no login entry was written"
ask() {  # ask OUTPUT: one analysis request; its HTTP status and when it ended into OUTPUT.*
  local started
  started="$(now)"
  curl -s -m 120 -o "$1" -w '%{http_code} %{time_total}' \
    "http://127.0.0.1:$port/v1/chat/completions" \
    -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"model":"codex","messages":[{"role":"user","content":"Summarise the meeting."}]}' |
    awk -v started="$started" '{ printf "%s %.3f\n", $1, started + $2 }' >"$1.status"
}
probe() {
  curl -s -m 5 -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port/v1/models"
}

# 1. 5 -> 6 while an analysis runs.
if runs upgrade; then
  ask "$work/answer" &
  wait_for 100 test -e "$work/codex.stdin" || fail "the analysis did not start"
  publish 6
  choose "Check for updates"
  dismiss  # "Install and restart"
  paused() { [ "$(probe)" = 503 ]; }
  wait_for 1200 paused || fail "the paused server did not answer 503"
  running_version "1.5 (5)" || fail "bridge 5 was replaced while the analysis ran"
  touch "$work/release-analysis"
  wait_for 1200 test -s "$work/answer.status" || fail "the analysis did not answer"
  wait_for 1200 running_version "1.6 (6)" || fail "bridge 6 did not publish itself"
  read -r status answered_at <"$work/answer.status"
  [ "$status" = 200 ] || fail "the analysis answered $status"
  grep -q '"status":"ok"\|# Codex' "$work/answer" || fail "the analysis did not answer whole"
  new_pid="$(field processIdentifier)"
  echo "$new_pid" >>"$work/started"
  kill -0 "$old_pid" 2>/dev/null && fail "bridge 5 still runs"
  wait_for 100 only_the_bundle || fail "the update left $(ls -A "$installed")"
  cmp -s "$executable" "$work/releases/6/Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge" ||
    fail "the installed bundle is not release 6"
  # What starts the bridge still starts the installed one.
  [ "$(readlink -f "$home/.local/bin/mevaro-bridge")" = "$(readlink -f "$executable")" ] ||
    fail "the command leads to $(readlink -f "$home/.local/bin/mevaro-bridge")"
  exec_of() { sed -n 's/^Exec=//p' "$1" | head -n 1; }
  for entry in "$work/data/applications/net.lumquist.mevaro.bridge.desktop" "$autostart"; do
    case "$(exec_of "$entry")" in
      *"$executable"*) ;;
      *) fail "$entry starts $(exec_of "$entry")" ;;
    esac
  done
  # Where the time goes: the wait for the analysis to be seen finished and the swap, the old
  # bridge's shutdown up to its bridge.json removed, then its exit, the finisher and the new start.
  swapped_at="$(event_after "$answered_at" bundle)"
  removed_at="$(event_after "$swapped_at" removed)"
  exited_at="$(event_after "$swapped_at" exited)"
  published_at="$(event_after "$answered_at" descriptor "$old_pid" 1.6)"
  new_started_at="$(awk -v at="$published_at" '$1 == at && $2 == "descriptor" { print $5; exit }' \
    "$work/events")"
  downtime="$(seconds "$answered_at" "$published_at")"
  report "downtime, from the old bridge's last answer to the new bridge.json: $downtime s" \
    "(aim: 1 s; answer to swap $(seconds "$answered_at" "$swapped_at") s, to the old" \
    "bridge.json removed $(seconds "$swapped_at" "$removed_at") s, to the old bridge's exit" \
    "$(seconds "$removed_at" "$exited_at") s, to the new one's start" \
    "$(seconds "$exited_at" "$new_started_at") s, to its bridge.json" \
    "$(seconds "$new_started_at" "$published_at") s)" "$downtime" 1
  echo "update end to end: upgrade 5 -> 6 passed"
fi

# rollback BUILD: offers BUILD, answers the offer, waits for 6 to serve again; sets
# rolled_back_after (from the swap) and the new bridge's pid.
rollback() {
  local offered_at swapped_at served_at
  local before_pid="$new_pid"
  sums >"$work/six.sums"
  publish "$1"
  offered_at="$(now)"
  choose "Check for updates"
  dismiss
  wait_for 1200 another_bridge || fail "no bridge came back after the broken $1"
  running_version "1.6 (6)" || fail "after the broken $1, $(field bridgeVersion) runs"
  new_pid="$(field processIdentifier)"
  echo "$new_pid" >>"$work/started"
  sums | cmp -s - "$work/six.sums" || fail "bundle 6 is not as it was after the broken $1"
  wait_for 100 only_the_bundle || fail "the rollback left $(ls -A "$installed")"
  swapped_at="$(event_after "$offered_at" bundle)"
  served_at="$(event_after "$offered_at" descriptor "$before_pid" 1.6)"
  rolled_back_after="$(seconds "$swapped_at" "$served_at")"
  # The old version says once what happened (its words are the controller tests' matter).
  shoot "update-rolled-back-$1"
  dismiss
}

# 2. A broken 7 that exits at start.
if runs exits; then
  printf '#!/bin/sh\nexit 3\n' >"$work/broken"
  chmod 755 "$work/broken"
  release 7 "$work/broken"
  rollback 7
  report "rollback when the new version exits: the old one serving again" \
    "$rolled_back_after s after the swap (aim: 2 s)" "$rolled_back_after" 2
  echo "update end to end: a new version that exits was rolled back"
fi

# 3. A broken 8 that hangs without publishing.
if runs hangs; then
  printf '#!/bin/sh\necho $$ >>"%s/hung.pids"\nexec sleep 600\n' "$work" >"$work/hangs"
  chmod 755 "$work/hangs"
  release 8 "$work/hangs"
  rollback 8
  [ "$(downloads_of 8)" = 1 ] || fail "release 8 was downloaded $(downloads_of 8) times"
  [ "$(wc -l <"$work/hung.pids")" = 1 ] || fail "release 8 was started $(wc -l <"$work/hung.pids") times"
  kill -0 "$(cat "$work/hung.pids")" 2>/dev/null && fail "the hung release 8 still runs"
  report "rollback when the new version hangs: the old one serving again" \
    "$rolled_back_after s after the swap (start limit ${start_limit:-30000} ms; aim: 35 s with" \
    "the 30 s limit)" "$rolled_back_after" "$(awk "BEGIN { print ${start_limit:-30000} / 1000 + 5 }")"
  echo "update end to end: a new version that hangs was rolled back"
fi
$bench && exit 0
runs hand-over || exit 0

# 4. The bundle on a folder it cannot write: the image is handed over. Root writes anywhere,
# so for root the folder is mounted read-only in a mount namespace of the bridge's own.
kill "$new_pid"
wait_for 100 bash -c "! kill -0 $new_pid 2>/dev/null" || fail "bridge 6 did not quit"
if [ "$(id -u)" = 0 ]; then
  readonly_prefix=(unshare --mount sh -c
    'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift && exec "$@"' sh
    "$installed")
else
  chmod a-w "$installed"
  readonly_prefix=()
fi
sums >"$work/six.sums"
start_bridge "${readonly_prefix[@]}"
wait_for 300 another_bridge || fail "bridge 6 did not start on the read-only folder"
new_pid="$(field processIdentifier)"
port="$(field port)"
token="$(field token)"
# The server answers throughout (never 503) while the image is handed over.
for _ in $(seq 600); do
  [ -e "$work/handed-over" ] && break
  echo "$(probe)" >>"$work/probes"
  sleep 0.1
done &
probing=$!
printf '#!/bin/sh\nexit 0\n' >"$work/nine"
chmod 755 "$work/nine"
release 9 "$work/nine"
publish 9
choose "Check for updates"
dismiss
downloads="$home/Fetched"
handed_over() { [ -s "$work/opened" ]; }
wait_for 600 handed_over || fail "no image was handed over"
shoot update-handed-over
touch "$work/handed-over"
wait "$probing"
image="$downloads/MevaroCLIBridge-9.squashfs"
[ "$(cat "$work/opened")" = "file://$image" ] || fail "the bridge opened $(cat "$work/opened")"
cmp -s "$image" "$work/releases/9/MevaroCLIBridge-9.squashfs" || fail "$image is not release 9"
dismiss
grep -q 503 "$work/probes" && fail "the server paused during the hand-over"
grep -q 200 "$work/probes" || fail "the server did not answer during the hand-over"
running_version "1.6 (6)" || fail "after the hand-over $(field bridgeVersion) runs"
[ "$(field processIdentifier)" = "$new_pid" ] || fail "the bridge restarted at the hand-over"
sums | cmp -s - "$work/six.sums" || fail "bundle 6 changed at the hand-over"
echo "update end to end: release 9 handed over to $downloads; the server never paused"
