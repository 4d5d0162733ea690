#!/usr/bin/env bash
# Builds the Windows installer, build-win/nvx-<version>-setup.exe, with
# NSIS (Debian's nsis package, makensis) from the cross-built programs of
# build-win (scripts/test-windows.sh builds them): nvx-updater.exe,
# nvx-transfer.exe, the help text and the modem database. When the window
# programs' zip has been staged (scripts/test-windows-gui.sh, folder
# build-win-gui/package/nvx-<version>-windows-x64) its files go in
# instead, nvx.exe and Qt included. See scripts/nvx-installer.nsi for what
# the installer does. Prints the installer's path.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v makensis >/dev/null || { echo "makensis not found: apt-get install nsis" >&2; exit 1; }
version="$(sed -n 's/^project(nvx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
out="build-win/installer"
rm -rf "$out"
mkdir -p "$out/stage/help"
gui="build-win-gui/package/nvx-$version-windows-x64"
if [ -f "$gui/nvx.exe" ]; then
    cp -r "$gui/." "$out/stage/"
else
    for exe in nvx-updater nvx-transfer; do
        [ -f "build-win/$exe.exe" ] || { echo "build-win/$exe.exe is missing: build build-win first" >&2; exit 1; }
        cp "build-win/$exe.exe" "$out/stage/"
    done
    cp data/help/readme.txt "$out/stage/help/"
    cp data/modems.ini "$out/stage/"
fi
# One File line per file, folder by folder; the uninstaller deletes the
# same files and then the folders, deepest first.
(
    cd "$out/stage"
    find . -type d | sort | while read -r d; do
        rel="${d#./}"
        if [ "$d" = "." ]; then echo "SetOutPath \"\$INSTDIR\""; else
            echo "SetOutPath \"\$INSTDIR\\${rel//\//\\}\""; fi
        find "$d" -maxdepth 1 -type f | sort | while read -r f; do
            echo "File \"$(realpath "$f")\""
        done
    done
    echo "SetOutPath \"\$INSTDIR\""
) >"$out/files.nsh"
(
    cd "$out/stage"
    find . -type f | sort | while read -r f; do
        rel="${f#./}"
        echo "Delete \"\$INSTDIR\\${rel//\//\\}\""
    done
    find . -mindepth 1 -type d | sort -r | while read -r d; do
        rel="${d#./}"
        echo "RMDir \"\$INSTDIR\\${rel//\//\\}\""
    done
) >"$out/unfiles.nsh"
setup="build-win/nvx-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSTAGE="$out/stage" -DFILES="$PWD/$out/files.nsh" \
    -DUNFILES="$PWD/$out/unfiles.nsh" -DICON="$PWD/src/platform/win/nvx.ico" \
    -DOUTFILE="$PWD/$setup" scripts/nvx-installer.nsi >"$out/makensis.log" ||
    { cat "$out/makensis.log" >&2; exit 1; }
echo "$setup"
