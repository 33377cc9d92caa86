#!/usr/bin/env bash
# Checks the .deb that `cpack --preset package` made in the given build folder with the tools
# Debian itself uses: its file list and dependencies, lintian, desktop-file-validate,
# appstreamcli and systemd-analyze; and that its executable starts.
#   scripts/check-package.sh [build/package]
set -euo pipefail

build=${1:-build/package}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shopt -s nullglob
debs=("$build"/mevaro-bridge_*.deb)
((${#debs[@]} == 1)) || { echo "check-package: expected one mevaro-bridge_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

# Every file and link of the package, and nothing else.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
id=net.lumquist.mevaro.bridge
{
  echo "usr/bin/mevaro-bridge"
  echo "usr/lib/$multiarch/mevaro-bridge/mevaro-bridge-tray.so"
  echo "usr/lib/systemd/user/mevaro-bridge.service"
  echo "usr/share/applications/$id.desktop"
  for size in 16 22 24 32 48 64 128 256; do
    echo "usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  done
  echo "usr/share/icons/hicolor/scalable/apps/$id.svg"
  echo "usr/share/metainfo/$id.metainfo.xml"
  echo "usr/share/man/man1/mevaro-bridge.1.gz"
  echo "usr/share/doc/mevaro-bridge/copyright"
  echo "usr/share/doc/mevaro-bridge/changelog.Debian.gz"
} | sort >"$work/expected"
(cd "$work/root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/actual"
diff -u "$work/expected" "$work/actual" >&2 || fail "the package's files differ from the list above"

# Nothing runs at install or removal, and no file is a conffile: `apt remove` leaves nothing.
extra=$(ls "$work/control" | grep -vxE 'control|md5sums' || true)
[ -z "$extra" ] || fail "unexpected control files: $extra"

# Dependencies: what dpkg-shlibdeps found for the executable and the tray module, and what
# they load at run time (the SVG icon engine, libcurl and libcrypto).
depends=$(dpkg-deb -f "$deb" Depends)
for library in 'libc6' 'libstdc\+\+6' 'libqt6widgets6' 'libqt6dbus6' 'libqt6svg6' 'libicu[0-9]+' \
               'libssl3' 'libcurl4' 'libplist3' 'libuuid1'; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
grep -qE -- '-dev( |,|$)' <<<"$depends" && fail "Depends names a development package: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland" ] || fail "Recommends is not qt6-wayland"

# The executable starts: every library it needs is where the dependencies put it.
version=$(env -i PATH=/usr/bin:/bin "$work/root/usr/bin/mevaro-bridge" --version) ||
  fail "the packaged executable does not start"
[[ "$version" == "Mevaro CLI Bridge "* ]] || fail "unexpected --version: $version"

# Its help and man page offer only what this build can do: apt installs and removes it, so
# there is no --install or --uninstall; the man page renders at 80 columns without a warning.
help=$(env -i PATH=/usr/bin:/bin "$work/root/usr/bin/mevaro-bridge" --help) ||
  fail "the packaged executable does not answer --help"
[[ "$help" != *-install* && "$help" != *-uninstall* ]] || fail "the packaged help offers the per-user installation: $help"
man_page="$work/root/usr/share/man/man1/mevaro-bridge.1.gz"
man_warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the man page renders with warnings: $man_warnings"
man_text=$(MANWIDTH=80 man -l "$man_page" 2>/dev/null)
! grep -qE -- '(-|−)(un)?install' <<<"$man_text" || fail "the packaged man page offers the per-user installation"

desktop-file-validate "$work/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli validate"

# The unit as installed, with its executable at the place the package was unpacked to.
mkdir -m 0700 "$work/runtime"
sed "s|^ExecStart=/usr/bin/|ExecStart=$work/root/usr/bin/|" \
  "$work/root/usr/lib/systemd/user/mevaro-bridge.service" >"$work/mevaro-bridge.service"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user --man=no verify "$work/mevaro-bridge.service" ||
  fail "systemd-analyze verify"

# Lintian: no error and no warning except the tags listed (and justified) in the README's
# release section, which packaging/lintian-allowed.txt repeats.
allowed=$(grep -v '^#' "$here/packaging/lintian-allowed.txt" | paste -sd, - || true)
lintian --fail-on error,warning ${allowed:+--suppress-tags "$allowed"} "$deb" ||
  fail "lintian reported errors or warnings"

if ((failures)); then
  echo "check-package: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "check-package: $deb passes"
