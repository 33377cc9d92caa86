#!/bin/bash
# The self-update's aims on real processes: downtime from the old bridge's last answer to the
# new bridge.json (aim 1 s), and the rollback from the swap to the old version serving again
# when the new one exits (aim 2 s) and when it hangs, with the real 30 s start limit (aim 35 s).
# It runs the self-update end to end in its measuring mode, on the default (test) build: only
# test builds can be pointed at a local update feed, so the figures are those of a debug build.
# Prints one line per aim; a missed aim is marked, not an error. Takes about a minute.
#   bench/update_bench.sh [jobs]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
cmake --preset default >/dev/null
cmake --build --preset default -j "${1:-3}" --target mevaro-bridge mevaro-bridge-tray \
  mevaro-bundle mevaro_resources fake_tray_panel >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
bash scripts/update_end_to_end.sh --bench build/default/bin | grep '^update bench:'
