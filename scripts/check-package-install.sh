#!/usr/bin/env bash
# Installs the .deb the way a user does on a fresh Debian 12 and removes it again, in a
# throwaway root: `apt install ./mevaro-bridge_*.deb` must pull in everything the bridge and
# its tray module load, the installed command must start, and `apt remove` must leave nothing
# of the package behind (the file tree afterwards is the one before, less exactly the
# package's own files).
#
# The root is a minimal bookworm made by debootstrap from Debian's archive; the finished root
# is kept as a tarball under build/ so later runs only unpack it. Needs root (chroot, mounts
# in a mount namespace of its own) and network access to Debian's archive.
#   scripts/check-package-install.sh [build/package]
# Exit 77 (skipped) when not root or debootstrap is missing.
set -euo pipefail

build=${1:-build/package}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "check-package-install: needs root, skipped"; exit 77; }
command -v debootstrap >/dev/null || { echo "check-package-install: no debootstrap, skipped"; exit 77; }
shopt -s nullglob
debs=("$build"/mevaro-bridge_*.deb)
((${#debs[@]} == 1)) || { echo "check-package-install: expected one mevaro-bridge_*.deb in $build" >&2; exit 1; }
deb=$(realpath "${debs[0]}")
cache="$here/build/debootstrap/bookworm-minbase.tar"
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
root="$work/root"
mkdir -p "$root"
started=$(date +%s)

if [ ! -s "$cache" ]; then
  echo "check-package-install: making a minimal bookworm root (once; kept in $cache)"
  debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  mkdir -p "$(dirname "$cache")"
  tar -C "$work/fresh" -cf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf --one-file-system "$work/fresh"
fi
tar -C "$root" -xf "$cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp "$deb" "$root/tmp/"
cp "$here/scripts/check-package-install.inside.sh" "$root/tmp/inside.sh"

# The steps inside the root, with /proc and /dev of its own, in a mount namespace that ends
# with them (nothing to unmount afterwards, even when a step fails).
unshare --mount --fork sh -c '
  set -e
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev"
  mount --make-rslave "$1/dev"
  exec chroot "$1" /bin/bash /tmp/inside.sh "/tmp/$2" "$3"' \
  sh "$root" "$(basename "$deb")" "$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
echo "check-package-install: passed in $(($(date +%s) - started)) s"
