#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local service need.
# Idempotent: runs apt-get update once, then installs only what is missing.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail

BUILD_PKGS=(
  cmake ninja-build ccache pkg-config g++ clang clang-format
  qtbase5-dev libssl-dev libexpat1-dev zlib1g-dev
  libopus-dev libspeex-dev libspeexdsp-dev libsrtp2-dev libwebrtc-audio-processing-dev libswresample-dev
  libboost-regex-dev libboost-system-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxrandr-dev libxext-dev libxfixes-dev libxdamage-dev libxcomposite-dev libxcb1-dev libxtst6
  libc-ares-dev libstrophe-dev mold qttools5-dev-tools qttools5-dev
  libyuv-dev libswscale-dev libavutil-dev
  libspandsp-dev libbcg729-dev libavcodec-dev libavfilter-dev
  libpulse-dev libasound2-dev libudev-dev libv4l-dev
)
PEER_PKGS=(
  openssl prosody dnsmasq-base dnsutils ffmpeg xvfb xauth x11-utils iproute2 procps
  coturn tshark libnice-dev stress-ng x264 libjpeg-turbo-progs
  pulseaudio pulseaudio-utils libasound2-plugins
  gdb icewm xdotool tesseract-ocr tesseract-ocr-eng imagemagick python3-slixmpp x11-apps
  libopenh264-dev
)
# Benchmark peers only: no test needs them; a benchmark built without one
# leaves that comparison out.
BENCH_PKGS=()

# One query for every package: a query per package reads dpkg's database
# each time and took most of a minute on a busy machine. A package dpkg
# does not know is left out of the answer (and makes it exit 1).
ALL_PKGS=("${BUILD_PKGS[@]}" "${PEER_PKGS[@]}" "${BENCH_PKGS[@]}")
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${ALL_PKGS[@]}" 2>/dev/null || true)
missing=()
for p in "${ALL_PKGS[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# Another apt or dpkg (an unattended upgrade, a second build) may hold the
# package locks: wait for it, bounded, instead of failing at once.
LOCK_WAIT="${DEPS_LOCK_WAIT_SECONDS:-300}"  # seconds
APT_OPTS=(-o "DPkg::Lock::Timeout=$LOCK_WAIT")
# Runs one apt-get step; on failure says which step failed and why it may have.
# dpkg's lock is waited for by apt itself; the package lists' lock (taken by
# 'apt-get update') is not, so a step refused for a lock is tried again until
# the same deadline.
apt_step() {
  local step="$1"
  shift
  local status deadline=$((SECONDS + LOCK_WAIT)) errors
  errors="$(mktemp)"
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${APT_OPTS[@]}" "$@" 2> "$errors" || status=$?
    cat "$errors" >&2
    [ "$status" -ne 0 ] && grep -qi "lock" "$errors" && [ "$SECONDS" -lt "$deadline" ] || break
    echo "deps: waiting for another apt or dpkg to release its lock..." >&2
    sleep "${DEPS_LOCK_RETRY_SECONDS:-5}"
  done
  rm -f "$errors"
  if [ "$status" -ne 0 ]; then
    echo "deps: 'apt-get $step' failed (exit $status); its messages are above." \
      "A lock held by another apt or dpkg was waited for up to ${LOCK_WAIT}s." \
      "Still missing: ${missing[*]}" >&2
    exit "$status"
  fi
}

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "deps: installing ${missing[*]}"
  apt_step update update -qq
  apt_step install install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "deps: all present"
