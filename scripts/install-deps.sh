#!/usr/bin/env bash
# Debian 12 packages for building, testing and running nvx. Packages that
# are already installed are not asked for again, and when none is missing
# apt is not run at all (no `apt-get update`).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    qt6-webengine-dev libqt6webenginecore6-bin libarchive-dev
    libgtest-dev libgmock-dev nlohmann-json3-dev
    socat ckermit gkermit lrzsz ppp ser2net
    xvfb xauth xdg-utils
    dpkg-dev lintian
    clang libclang-rt-14-dev ccache
)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then missing+=("$p"); fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
