#!/usr/bin/env bash
# `make release` end to end, as a release manager and then a person installing it would: a
# throwaway signing key, the release made with it (its own build folder, build/release-check),
# then the README's install steps, run with sh in a throwaway home. The image must install
# after its signature was checked against the pinned key; the same bundle altered, or signed
# with another key, must be refused with nothing copied.
#   scripts/release_check.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "release-check: $*" >&2; failures=$((failures + 1)); }
version=1.1.0
build=57  # the build the README's install steps name

openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
echo "release-check: make release with a throwaway key (build folder build/release-check)" >&2
RELEASE_BUILD_DIR="$here/build/release-check" \
  make --no-print-directory -C "$here" release KEY="$work/key.pem" VERSION=$version BUILD=$build \
  OUT="$work/out" >"$work/entry.json"

# The feed entry describes the image that was made.
image="$work/out/MevaroCLIBridge-$build.squashfs"
[ -f "$image" ] || { echo "release-check: no image at $image" >&2; exit 1; }
sha=$(sha256sum "$image" | cut -d' ' -f1)
size=$(stat -c %s "$image")
for field in "\"version\": \"$version\"" "\"build\": $build" "\"sha256\": \"$sha\"" "\"size\": $size" \
             "\"url\": \"https://"; do
  grep -qF -- "$field" "$work/entry.json" || fail "the feed entry lacks $field: $(cat "$work/entry.json")"
done

# A home of its own, with the system's folders on PATH only.
in_home() {
  local home=$1
  shift
  mkdir -p "$home/home" "$home/run" "$home/tmp"
  chmod 700 "$home/run"
  env -i HOME="$home/home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 "$@"
}

# The README's install steps: the first sh block after its heading, run with sh where the image
# lies.
awk '/^### Per user, from a release/ { section = 1 }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$here/README.md" >"$work/install.sh"
grep -q -- '--install' "$work/install.sh" || fail "no install steps found in README.md"
if (cd "$work/out" && in_home "$work/person" sh "$work/install.sh") >"$work/install.out" 2>&1; then
  output=$(cat "$work/install.out")
  installed="$work/person/home/.local/lib/mevaro-bridge/Mevaro CLI Bridge.app"
  [[ "$output" == *"Mevaro CLI Bridge $version ($build) is installed in $installed."* ]] ||
    fail "unexpected output of the install steps: $output"
  [[ "$output" != *"pins no update key"* ]] || fail "the release pins no key: $output"
  got=$(in_home "$work/person" "$work/person/home/.local/bin/mevaro-bridge" --version)
  [ "$got" = "Mevaro CLI Bridge $version ($build)" ] || fail "the installed command says $got"
  [ -z "$(ls -A "$work/person/tmp")" ] || fail "the install steps left $(ls -A "$work/person/tmp")"
else
  fail "the README's install steps failed: $(cat "$work/install.out")"
fi

# Refused: the bundle with a file it does not list, and the same bundle signed with another key.
refused() {
  local name=$1 executable=$2
  local out
  if out=$(in_home "$work/$name" "$executable" --install 2>&1); then
    fail "$name: installed: $out"
  elif [[ "$out" != *"not signed by the Mevaro developer"* ]]; then
    fail "$name: refused for another reason: $out"
  elif [ -n "$(ls -A "$work/$name/home")" ]; then
    fail "$name: the refused installation wrote into the home"
  fi
}
unsquashfs -q -d "$work/altered" "$image" >/dev/null
echo "not signed" >"$work/altered/Mevaro CLI Bridge.app/Contents/MacOS/libplanted.so"
refused altered "$work/altered/mevaro-bridge"
openssl genpkey -algorithm ed25519 -out "$work/other-key.pem" 2>/dev/null
"$here/build/release-check/bin/mevaro-bundle" --executable "$here/build/release-check/bin/mevaro-bridge" \
  --version $version --build $build --key "$work/other-key.pem" --output "$work/other" \
  --resources "$here/build/release-check/packaging/resources" >/dev/null
refused other-key "$work/other/Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge"

if ((failures)); then
  echo "release-check: $failures check(s) failed" >&2
  exit 1
fi
echo "release-check: the release installs from its image after its signature was checked, and an altered or foreign-signed one is refused"
