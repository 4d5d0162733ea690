#!/usr/bin/env bash
# Debian 12 packages for building, testing and running nvx.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev \
    qt6-webengine-dev libqt6webenginecore6-bin libarchive-dev \
    libgtest-dev libgmock-dev \
    socat ckermit gkermit lrzsz ppp \
    xvfb xauth xdg-utils \
    clang libclang-rt-14-dev ccache
