#!/usr/bin/env bash
# Builds the libraries the Windows build of nvx links and that Debian has
# no MinGW package of: libarchive (zip reading for the download center),
# from Debian 12's own source package, as a static library with zlib
# (Debian's libz-mingw-w64-dev), into a cache folder outside the tree. The
# toolchain file cmake/mingw-w64.cmake looks there. Runs once: when the
# cache holds a finished build it only prints the folder.
#
#   bash scripts/build-windows-deps.sh
#   NVX_WIN_DEPS=DIR      cache folder (default ~/.cache/nvx/windows-deps)
#   NVX_JOBS=N            compile jobs (default 4)
set -euo pipefail
prefix="${NVX_WIN_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/nvx/windows-deps}"
jobs="${NVX_JOBS:-4}"
stamp="$prefix/.nvx-libarchive"
if [ -f "$stamp" ]; then
    echo "libarchive for MinGW is built: $prefix"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
need=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake ninja-build dpkg-dev)
missing=()
for p in "${need[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then missing+=("$p"); fi
done
updated=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    $SUDO tee /etc/apt/sources.list.d/nvx-bookworm-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    updated=1
fi
if [ "${#missing[@]}" -gt 0 ]; then
    [ "$updated" -eq 1 ] || $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

work="$prefix/src"
mkdir -p "$work"
if [ ! -f "$work/.nvx-unpacked" ]; then
    rm -rf "$work"/*
    if ! (cd "$work" && apt-get source libarchive); then
        # The source index may be older than the lists: read it once more.
        $SUDO apt-get -o DPkg::Lock::Timeout=900 update
        (cd "$work" && apt-get source libarchive)
    fi
    touch "$work/.nvx-unpacked"
fi
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libarchive-*' | head -n 1)"
[ -n "$src" ] || { echo "no libarchive source folder under $work" >&2; exit 1; }

triple=x86_64-w64-mingw32
rm -rf "$work/build"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$triple-gcc-posix \
    -DCMAKE_RC_COMPILER=$triple-windres -DCMAKE_FIND_ROOT_PATH=/usr/$triple \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_UNZIP=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_ICONV=OFF -DENABLE_LZO=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ZLIB=ON -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=/usr/$triple/lib/libz.a -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF >"$work/configure.log"
cmake --build "$work/build" -j "$jobs" --target archive_static >"$work/build.log"
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
touch "$stamp"
echo "libarchive for MinGW is built: $prefix"
