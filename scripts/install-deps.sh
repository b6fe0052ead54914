#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the agent, its tests and its benchmarks need.
# Packages already present are left as they are; nothing is downloaded from anywhere else.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-l10n-tools qt6-tools-dev-tools
  libcurl4-openssl-dev libssl-dev zlib1g-dev libsqlite3-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
  python3 xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || echo "apt-get update failed; trying with the package lists already here"
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
