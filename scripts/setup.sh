#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   scripts/setup.sh         everything to build, run and test (with the Node.js test client)
#   scripts/setup.sh --run       only what building and running the bridge needs (make run)
#   scripts/setup.sh --release   that and what making a release needs (make release)
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

mode=all
case "${1:-}" in
  "") ;;
  --run) mode=run ;;
  --release) mode=release ;;
  *) echo "usage: scripts/setup.sh [--run | --release]" >&2; exit 2 ;;
esac

# To build the bridge and run it on a desktop or headless.
packages=(
  build-essential cmake ninja-build pkg-config
  libexpected-dev libasio-dev nlohmann-json3-dev libicu-dev
  gettext libssl-dev uuid-dev libsystemd-dev
  libsimdjson-dev libcurl4-openssl-dev libplist-dev
  qt6-base-dev qt6-svg-dev qt6-wayland librsvg2-bin
)
# To sign and pack a release.
if [ "$mode" != run ]; then
  packages+=(openssl squashfs-tools)
fi
if [ "$mode" = all ]; then
  # Tests, checks, benchmarks, fuzzing, screenshots, releases and the .deb.
  packages+=(
    git clang clang-format clang-tidy libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    curl procps dbus-daemon
    libplist-utils squashfuse fuse3
    xvfb xauth trayer xdotool x11-utils x11-apps imagemagick fonts-dejavu-core qt6ct
    weston
    dpkg-dev lintian desktop-file-utils appstream systemd debootstrap man-db
    zsh fish
  )
  # Node.js and npm come with the machine image; take Debian's only when absent.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$mode" = all ] || exit 0

# The end-to-end tests drive the bridge with the official OpenAI Node.js client, pinned by
# tests/e2e-node/package-lock.json. Installed only when missing or older than the lock file.
e2e_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e-node"
if [ ! -f "$e2e_dir/node_modules/.package-lock.json" ] ||
   [ "$e2e_dir/package-lock.json" -nt "$e2e_dir/node_modules/.package-lock.json" ]; then
  echo "setup: installing the Node.js test client into tests/e2e-node"
  (cd "$e2e_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
