#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, runs and tests with.
# Idempotent: packages already present are left alone and the run takes about a second.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libsofia-sip-ua-dev libssl-dev libgsm1-dev
  portaudio19-dev libasound2-dev libjack-jackd2-dev libpulse-dev
  libsndfile1-dev libspeexdsp-dev
  libcurl4-openssl-dev libxml2-dev
  qt6-base-dev libqt6svg6
  sip-tester kamailio baresip
  xvfb xauth imagemagick sox fonts-dejavu-core
  pulseaudio pulseaudio-utils libasound2-plugins
  iproute2
  clang
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
