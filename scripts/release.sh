#!/usr/bin/env bash
# Makes a release in one step: an optimised build (the `release` preset) that pins the public
# half of the signing key, then mevaro-bundle, which bundles it with its resources, signs the
# bundle's file list with the key, packs it into OUT/MevaroCLIBridge-BUILD.squashfs and prints
# the feed entry. The feed entry is all that goes to standard output; the build's and this
# script's lines go to standard error.
#   scripts/release.sh KEY VERSION BUILD [OUT [mevaro-bundle options…]]
# KEY is the Ed25519 private key (PEM); OUT defaults to build/releases/BUILD and must not exist.
# RELEASE_BUILD_DIR (default build/release-signed) is the build folder.
set -euo pipefail

say() { echo "release: $*" >&2; }
usage() {
  say "usage: make release KEY=signing-key.pem VERSION=1.1.0 BUILD=2 [OUT=folder] [BUNDLE_ARGS='--url …']"
  exit 2
}

[ $# -ge 3 ] || usage
key=$1 version=$2 build=$3
out=${4:-}
shift $(($# < 4 ? $# : 4))
[ -n "$key" ] && [ -n "$version" ] && [ -n "$build" ] || usage
[[ "$build" =~ ^[1-9][0-9]*$ ]] || { say "BUILD must be a whole number of at least 1, not '$build'"; exit 2; }
[ -f "$key" ] || { say "no key at $key (make one with: openssl genpkey -algorithm ed25519 -out $key)"; exit 2; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
key=$(realpath "$key")
out=${out:-$here/build/releases/$build}
[ ! -e "$out" ] || { say "$out exists already: remove it or choose another OUT"; exit 2; }
build_dir=${RELEASE_BUILD_DIR:-$here/build/release-signed}

# The public half: the last 32 bytes of the key's DER SubjectPublicKeyInfo, as 64 hex digits.
public_key=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
[[ "$public_key" =~ ^[0-9a-f]{64}$ ]] || { say "$key is not an Ed25519 private key"; exit 2; }
say "pinning the update key $public_key"

cd "$here"
cmake --preset release -B "$build_dir" \
  -DMEVARO_UPDATE_PUBLIC_KEY="$public_key" -DMEVARO_BUILD_NUMBER="$build" \
  -DMEVARO_BUILD_BENCHMARKS=OFF >&2
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" \
  --target mevaro-bridge mevaro-bridge-tray mevaro-bundle mevaro_resources >&2

# The bridge refuses an image whose key it does not pin: check the build took this one.
grep -q "^MEVARO_UPDATE_PUBLIC_KEY:STRING=$public_key$" "$build_dir/CMakeCache.txt" ||
  { say "the build in $build_dir does not pin $public_key"; exit 1; }

mkdir -p "$(dirname "$out")"
"$build_dir/bin/mevaro-bundle" --executable "$build_dir/bin/mevaro-bridge" \
  --version "$version" --build "$build" --key "$key" --output "$out" \
  --resources "$build_dir/packaging/resources" "$@"
say "the image is $out/MevaroCLIBridge-$build.squashfs; publish it at the url above and the entry in the feed"
