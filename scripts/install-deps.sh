#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build, the tests and the run need and is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtkmm-3.0-dev libopencv-dev libx11-dev
  googletest libgtest-dev
  xvfb xdotool x11-utils imagemagick strace ffmpeg
  weston xwayland i2c-tools python3
  v4l-utils gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good ustreamer
  libjpeg62-turbo-dev ltrace curl
  libboost-dev libboost-program-options-dev nlohmann-json3-dev libturbojpeg0-dev libcrypt-dev python3-websockets
  chromium chromium-driver python3-selenium libcurl4-openssl-dev
  mosquitto mosquitto-clients libmosquitto-dev python3-paho-mqtt openssl libssl-dev
)
if [ "${1:-}" = "--with-packaging" ]; then
  packages+=(dpkg-dev fakeroot lintian file crossbuild-essential-armhf crossbuild-essential-arm64
             mmdebstrap arch-test qemu-user qemu-user-static)
fi
if [ "${1:-}" = "--with-bench" ]; then
  packages+=(libxtst-dev python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
