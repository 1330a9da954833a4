#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local service need.
# Idempotent: runs apt-get update once, then installs only what is missing.
set -euo pipefail

BUILD_PKGS=(
  cmake ninja-build ccache pkg-config g++ clang clang-format
  qtbase5-dev libssl-dev libexpat1-dev zlib1g-dev
  libopus-dev libspeex-dev libspeexdsp-dev libsrtp2-dev libwebrtc-audio-processing-dev
  libboost-regex-dev libboost-system-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxrandr-dev
  libc-ares-dev libstrophe-dev mold qttools5-dev-tools qttools5-dev
)
PEER_PKGS=(
  openssl prosody dnsmasq-base dnsutils ffmpeg xvfb xauth x11-utils iproute2 procps
  coturn tshark libnice-dev stress-ng
)

missing=()
for p in "${BUILD_PKGS[@]}" "${PEER_PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "deps: all present"
