#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets and the windows platform
# plugin) for 64-bit Windows with the MinGW-w64 cross compiler, from
# Debian 12's own source package of Qt 6.4, into a cache folder outside the
# tree. The window programs' Windows build (preset `windows-gui`) finds it
# there. Runs once: when the cache holds a finished build it only prints
# the folder.
#
#   bash scripts/build-qt-windows.sh          build (or reuse) the cache
#   NVX_QT_MINGW=DIR                          cache folder (default below)
#   NVX_JOBS=N                                compile jobs (default: cores)
#
# Shared, not static: the zip carries Qt's DLLs and the platform plugin
# beside the programs, both programs share them, linking is fast, and the
# licence terms of a dynamically linked Qt are the simple ones. (Qt links
# the C and C++ runtimes statically only into a static Qt, so the window
# programs and Qt share MinGW's runtime DLLs, which the zip carries too.)
# Left out: OpenGL, D-Bus, SQL, network, printing, concurrency, tests and
# examples; the window programs need none of them. Tablet input is left out
# too: the distribution's source drops the tablet driver's header.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${NVX_QT_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/nvx/qt6-mingw}"
prefix="$cache/qt"
jobs="${NVX_JOBS:-$(nproc)}"
stamp="$prefix/.nvx-built"

if [ -f "$stamp" ]; then
    echo "Qt for MinGW is built: $prefix"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The cross compiler and the host's Qt 6.4 tools (moc, rcc, uic).
need=(g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build dpkg-dev)
missing=()
for p in "${need[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then missing+=("$p"); fi
done

# The source package: a deb-src entry for bookworm, added once.
srclist=/etc/apt/sources.list.d/nvx-bookworm-src.sources
updated=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    $SUDO tee "$srclist" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    updated=1
fi
if [ "${#missing[@]}" -gt 0 ]; then
    [ "$updated" -eq 1 ] || $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

# The host Qt must be the version of the source: its tools generate code
# for the target libraries.
host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/+.*//; s/^[0-9]*://')"
case "$host_version" in
    6.4.*) ;;
    *) echo "the host Qt is $host_version; the cross build needs the host's Qt 6.4 tools" >&2; exit 1 ;;
esac

mkdir -p "$cache"
src="$cache/src"
if [ ! -f "$src/.nvx-unpacked" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    (cd "$src" && apt-get -o DPkg::Lock::Timeout=900 source "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)")
    touch "$src/.nvx-unpacked"
fi
qtsrc="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
[ -n "$qtsrc" ] || { echo "no qt6-base source folder under $src" >&2; exit 1; }

# Fixes the distribution's source needs for this target.
patches="$here/qt-mingw-patches"
if [ -d "$patches" ] && [ ! -f "$qtsrc/.nvx-patched" ]; then
    for p in "$patches"/*.patch; do
        [ -e "$p" ] || continue
        echo "applying $(basename "$p")"
        patch -d "$qtsrc" -p1 --forward <"$p"
    done
    touch "$qtsrc/.nvx-patched"
fi

toolchain="$cache/mingw-w64-x86_64.cmake"
cat >"$toolchain" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

build="$cache/build"
mkdir -p "$build"
started=$SECONDS
cd "$build"
if [ ! -f build.ninja ]; then
    "$qtsrc/configure" \
        -prefix "$prefix" \
        -xplatform win32-g++ \
        -qt-host-path /usr \
        -release -shared \
        -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-feature-sql -no-feature-network \
        -no-feature-printsupport -no-feature-concurrent -no-feature-testlib \
        -no-feature-xml \
        -no-feature-tabletevent \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -no-icu -no-fontconfig \
        -- \
        -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
fi
cmake --build . --parallel "$jobs"
cmake --install .
touch "$stamp"
echo "Qt for MinGW built in $((SECONDS - started)) s: $prefix"
