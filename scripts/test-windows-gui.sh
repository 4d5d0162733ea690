#!/usr/bin/env bash
# The window programs on Windows: cross-builds nvx.exe and nvx-updater.exe
# with their windows against the Qt of scripts/build-qt-windows.sh, packages
# the Windows zip, and starts both programs from the unpacked zip under Wine,
# once on Qt's offscreen platform and once on the windows platform (both on
# a display of Xvfb, which Wine needs for any window). Each start must show its first window (the start-up probe's
# "mapped" line) and end by itself without a crash. Skipped, with a note,
# when the Qt cache has not been built.
#
#   bash scripts/test-windows-gui.sh            build, package, run
#   NVX_QT_MINGW=DIR                            Qt cache (as build-qt-windows.sh)
#   NVX_WIN_GUI_BUILD=DIR                       build folder (default build-win-gui)
#   NVX_JOBS=N                                  compile jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
cache="${NVX_QT_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/nvx/qt6-mingw}"
qt="$cache/qt"
build="${NVX_WIN_GUI_BUILD:-build-win-gui}"
jobs="${NVX_JOBS:-$(nproc)}"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
triple=x86_64-w64-mingw32

if [ ! -f "$qt/.nvx-built" ]; then
    echo "windows GUI: skipped, no Qt for MinGW in $qt (bash scripts/build-qt-windows.sh builds it)"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need=(wine64 xvfb xauth zip)
missing=()
for p in "${need[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then missing+=("$p"); fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi

# ---------------------------------------------------------------- build
deps="$(bash scripts/build-windows-deps.sh | sed -n 's/^libarchive for MinGW is built: //p')"
[ -n "$deps" ] || { echo "windows GUI: the libraries for MinGW could not be built" >&2; exit 1; }
cmake --preset windows-gui -B "$build" -DNVX_WIN_PREFIX_PATH="$deps;$qt" >"$build.configure.log" ||
    { cat "$build.configure.log" >&2; exit 1; }
nice cmake --build "$build" -j "$jobs" --target nvx nvx-updater nvx-updater-window nvx-transfer

# ---------------------------------------------------------------- package
# The zip unpacks to one folder meant to become C:\Program Files\Norvane\NVX:
# the programs, Qt's DLLs with the platform and style plugins in Qt's
# folders beside them, MinGW's runtime DLLs, the help text and the modem
# database. nvx starts the updater by the name it has always had there: the
# updater's window program (no console) has that name; nvx-updater.exe is
# the same updater as a console program, for the command line.
version="$(sed -n 's/^project(nvx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="nvx-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/help"
cp "$build/nvx.exe" "$build/nvx-updater.exe" "$build/nvx-transfer.exe" "$stage/"
cp "$build/NV Thermal Cycler Update Utility.exe" "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
gccdir="$(dirname "$($triple-g++-posix -print-libgcc-file-name)")"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do cp "$gccdir/$dll" "$stage/"; done
cp "/usr/$triple/lib/libwinpthread-1.dll" "$stage/"
cp data/help/readme.txt "$stage/help/"
cp data/modems.ini "$stage/"
$triple-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll "$stage"/styles/*.dll
zip="$(cd "$build" && pwd)/$name.zip"
rm -f "$zip"
(cd "$build/package" && zip -qr9 "$zip" "$name")
echo "windows GUI: $zip, $(du -k "$zip" | cut -f1) KiB"

unpacked="$(mktemp -d)"
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$unpacked"' EXIT
(cd "$unpacked" && unzip -q "$zip")
app="$unpacked/$name"

# ---------------------------------------------------------------- run
# A fresh Wine prefix for the runs: a fresh Windows user.
export WINEPREFIX="$unpacked/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 120 "$wine" wineboot -i >/dev/null 2>&1
# What the programs write in C:\Program Files\Norvane\NVX lives in the data
# folder the computer's users share.
nvxdir="$WINEPREFIX/drive_c/ProgramData/Norvane/NVX"
mkdir -p "$nvxdir"
# The updater's window reads its port and model from the hand-off file.
printf '1,605\r\nAdvancedMode=0\r\n\r\n' >"$nvxdir/comchk.txt"

# Every DLL a program or plugin asks for is in the zip or is one of the
# system's own.
system32="$WINEPREFIX/drive_c/windows/system32"
for f in "$app"/*.exe "$app"/*.dll "$app"/platforms/*.dll "$app"/styles/*.dll; do
    for dll in $($triple-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
        case "$dll" in api-ms-win-* | ext-ms-*) continue ;; esac  # API sets: the loader's own
        [ -n "$(find "$app" "$system32" -maxdepth 1 -iname "$dll" | head -n 1)" ] ||
            { echo "windows GUI: $(basename "$f") needs $dll, which the zip lacks" >&2; exit 1; }
    done
done

# start LABEL EXPECTED-STATUS PROGRAM: runs one program until it shows its
# first window and leaves; fails on no window, a hang, a crash or another
# exit status.
failed=0
start() {
    local label="$1" expected="$2" program="$3" out="$unpacked/out" status=0
    NVX_STARTUP_PROBE=exit timeout 120 "$wine" "$app/$program" >"$out" 2>"$out.err" || status=$?
    if grep -q '^mapped ' "$out" && [ "$status" -eq "$expected" ]; then
        echo "windows GUI: $label: first window shown, exit $status"
    else
        echo "windows GUI: $label FAILED (exit $status; expected $expected and a shown window)" >&2
        sed 's/^/    /' "$out" "$out.err" | tail -n 30 >&2
        failed=1
    fi
}
# Wine makes every window through its X11 driver, even the hidden ones of
# Qt's offscreen platform: both runs are on a display of Xvfb.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$unpacked/display" 2>/dev/null &
xvfb=$!
trap '"$wineserver" -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$unpacked"' EXIT
for _ in $(seq 100); do [ -s "$unpacked/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$unpacked/display")"
# nvx leaves with 0; the updater with 1, as for any run that did not
# complete an update.
for platform in offscreen windows; do
    QT_QPA_PLATFORM=$platform start "nvx.exe, $platform platform" 0 nvx.exe
    QT_QPA_PLATFORM=$platform start "nvx-updater.exe, $platform platform" 1 nvx-updater.exe
done
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
exit $failed
