#!/bin/bash
# Run by check-package-install.sh inside the throwaway root: install, start, remove, compare.
#   inside.sh /tmp/mevaro-bridge_<version>_<arch>.deb MULTIARCH
set -euo pipefail
deb=$1
multiarch=$2
export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
fail() { echo "check-package-install: $*" >&2; exit 1; }
# The file tree, less what the system changes by itself (package lists and caches, logs, and
# the package database that records the installation).
tree() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) \
    -prune -o -print | sort
}

apt-get update -qq >/dev/null
apt-get install -y -qq "$deb" >/tmp/install.log 2>&1 || { tail -n 30 /tmp/install.log >&2; fail "apt install failed"; }
version=$(mevaro-bridge --version) || fail "the installed command does not start"
echo "check-package-install: installed; mevaro-bridge --version says: $version"
# Everything the executable and the tray module load is there, and Qt's platform plugins
# that the tray app needs on a desktop (loaded at run time, so no library lists them).
lib=/usr/lib/$multiarch
for binary in /usr/bin/mevaro-bridge "$lib/mevaro-bridge/mevaro-bridge-tray.so" \
  "$lib/qt6/plugins/platforms/libqxcb.so" "$lib/qt6/plugins/iconengines/libqsvgicon.so"; do
  [ -e "$binary" ] || fail "$binary is missing after the installation"
  missing=$(ldd "$binary" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$binary cannot load: $missing"
done

owned=$(dpkg-query -L mevaro-bridge | sort)
tree >/tmp/installed.tree
apt-get remove -y -qq mevaro-bridge >/tmp/remove.log 2>&1 || { cat /tmp/remove.log >&2; fail "apt remove failed"; }
tree >/tmp/removed.tree
state=$(dpkg-query -W -f='${db:Status-Abbrev}' mevaro-bridge 2>/dev/null || true)
[ -z "$state" ] || [ "${state:0:2}" = un ] || fail "after apt remove dpkg still knows the package: $state"
left=$(comm -13 /tmp/installed.tree /tmp/removed.tree)
[ -z "$left" ] || fail "apt remove made: $left"
gone=$(comm -23 /tmp/installed.tree /tmp/removed.tree)
# Besides its own files only the caches that the icon and desktop-entry triggers made for them
# may go with the package.
strays=$(comm -23 <(echo "$gone") <(echo "$owned") | sed '/^$/d' |
  grep -v -x -e /usr/share/icons/hicolor/icon-theme.cache -e /usr/share/applications/mimeinfo.cache ||
  true)
[ -z "$strays" ] || fail "apt remove took files that are not the package's: $strays"
still=$(while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then echo "$path"; fi
done <<<"$owned")
[ -z "$still" ] || fail "apt remove left: $still"
for dir in "$lib/mevaro-bridge" /usr/share/doc/mevaro-bridge; do
  [ ! -e "$dir" ] || fail "apt remove left $dir"
done
echo "check-package-install: apt remove left nothing of the package ($(echo "$owned" | wc -l) paths)"
