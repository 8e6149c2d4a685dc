#!/usr/bin/env bash
# Installs every system package the build, the tests and the tools need.
# Safe to run again: on a ready machine it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev libstb-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev nettle-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl-dev libegl-dev libgl1-mesa-dri libx11-dev libxtst-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  xorriso sox mame-tools tcc libtcc-dev xdelta3 nlohmann-json3-dev zip
  clang-14 libclang-rt-14-dev clang-format clang-tidy graphviz
  libcli11-dev libsndfile1-dev libelf-dev
  python3 python3-websockets
  coturn iproute2 libnice-dev nftables
  fonts-lato fonts-noto-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  # dpkg-query is fast; only packages not fully installed go to apt.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
