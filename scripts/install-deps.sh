#!/usr/bin/env bash
# Installs every Debian package that building, running and testing zarn needs.
# Idempotent: packages already present are skipped, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev libpugixml-dev libfontconfig-dev fonts-dejavu-core
  libfreetype-dev libicu-dev fonts-liberation2 libpcre2-dev
  libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgles-dev libgbm-dev
  clang-16 libclang-rt-16-dev llvm-16 ccache
  libx11-dev libxcb1-dev libxtst-dev libxfixes-dev libxrandr-dev libudev-dev libhidapi-dev xvfb desktop-file-utils
  librtmidi-dev
  libsdl2-dev
  libxrandr-dev libxext-dev libasound2-dev
  libfreetype-dev fonts-liberation libxml2-dev libxslt1-dev libtidy-dev
  libutf8proc-dev iproute2
  libode-dev libfftw3-dev mold
  libopenimageio-dev
  libglu1-mesa-dev
  zlib1g-dev libdeflate-dev
  libjpeg62-turbo-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-tools
  gstreamer1.0-libav gstreamer1.0-pulseaudio
  openbox xdotool x11-utils
  glslang-dev libspirv-cross-c-shared-dev
  liblo-dev
  libcurl4-openssl-dev openssl libssl-dev libcpp-httplib-dev
  libassimp-dev
  libtag1-dev
  qt6-webengine-dev qt6-webchannel-dev
  # The database client; the tests start a server of their own (no service).
  libmariadb-dev mariadb-server-core mariadb-client-core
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

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
