#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demonstration need,
# and those given as arguments.
# Quick when everything is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n
  libjpeg-dev libarchive-dev libsodium-dev
  libgtest-dev googletest
  xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-dejavu-extra
  dpkg-dev lintian desktop-file-utils help2man man-db
  procps passwd
  gpsd gpsd-clients
)
# Packages only one script needs, given by it (scripts/fuzz.sh: clang).
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
