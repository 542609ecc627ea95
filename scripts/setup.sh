#!/usr/bin/env bash
# Installs what building and testing need, and nothing when it is all there already:
# a ready machine spends one dpkg-query here.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libssl-dev libfyaml-dev libsqlite3-dev libicu-dev
  clang-16 libclang-rt-16-dev
  libcpp-httplib-dev libbrotli-dev libqrencode-dev libcurl4-openssl-dev zlib1g-dev minisign openssl
  chromium fonts-noto-cjk fonts-noto-color-emoji
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev xdg-utils
  xvfb xauth dbus-daemon x11-utils imagemagick librsvg2-bin zbar-tools
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's toolchain. Node 20 or newer comes with the machine (Debian's own is too old
# for the test runner); its packages come from the committed lockfile, installed again
# only when the lockfile changed.
cd "$(dirname "$0")/../frontend"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: node and npm (Node 20 or newer) are needed to build the page" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 20)); then
  echo "setup: Node $(node --version) is too old; the page's toolchain needs Node 20 or newer" >&2
  exit 1
fi
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.kithward-lock-sha256
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_hash" ]]; then
  echo "setup: npm ci (frontend)"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > "$stamp"
fi
