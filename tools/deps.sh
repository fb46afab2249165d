#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need. As root it installs what
# is missing with apt-get; otherwise it prints the exact command to run and fails.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang clang-format clang-tidy
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
    xvfb xauth iproute2
    appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (for example with sudo) with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
