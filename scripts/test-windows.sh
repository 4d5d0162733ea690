#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds the programs and unit
# tests with MinGW-w64 (cmake/mingw-w64.cmake, tree build-win), then in a
# Wine prefix of its own under a temporary folder
#   1. runs every cross-built unit test program;
#   2. runs the serial port contract on two COM ports mapped to the ends of
#      a pseudo-terminal pair;
#   3. builds the installer (scripts/build-windows-installer.sh) and
#      installs silently for the current user only, as a standard account
#      does (no administrator): programs, Start menu entries, uninstall
#      entry;
#   4. updates the Linux simulated cycler through COM1 with the installed
#      nvx-updater.exe --port COM1 --model helion --yes (the packages and
#      everything it writes in the user's data folder), and checks the
#      simulator's state file against the images;
#   5. sends and receives a file with nvx-transfer.exe by ZMODEM (lrzsz) and
#      Kermit (C-Kermit) on a mapped port, bit-exact, and receives files
#      whose names are accented, CJK or reserved on Windows;
#   6. uninstalls silently: nothing is left but the user's data.
# Installs what it needs (through sudo when not root). Prints the time each
# phase took. NVX_JOBS sets the parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${NVX_JOBS:-4}"
start=$(date +%s)
phase_start=$start
timings=()
phase() {
    local now
    now=$(date +%s)
    timings+=("$(printf '%-28s %4d s' "$1" $((now - phase_start)))")
    phase_start=$now
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
need=(g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev googletest nlohmann-json3-dev
      cmake ninja-build ccache socat lrzsz ckermit libarchive-dev libgtest-dev libgmock-dev nsis)
missing=()
for p in "${need[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then missing+=("$p"); fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
bash scripts/build-windows-deps.sh
phase "install"

export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root"
# The Linux side: the simulator and the package generator.
if [ ! -f build-winhost/build.ninja ]; then
    cmake -S . -B build-winhost -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVX_BUILD_GUI=OFF \
        -DNVX_BUILD_TESTS=OFF >/dev/null
fi
nice cmake --build build-winhost -j "$jobs" --target nvx-cycler-sim nvx-make-packages >/dev/null
phase "build the Linux simulator"
if [ ! -f build-win/build.ninja ]; then
    cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVX_BUILD_GUI=OFF -DNVX_WERROR=ON >/dev/null
fi
nice cmake --build build-win -j "$jobs" >/dev/null
phase "cross-build for Windows"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64
scratch="$(mktemp -d /tmp/nvx-windows-XXXXXX)"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$WINEPREFIX" timeout 20 "$wineserver" -k 2>/dev/null || true
    if [ -z "${NVX_KEEP:-}" ]; then rm -rf "$scratch"; else echo "kept $scratch"; fi
}
trap cleanup EXIT
timeout 120 "$wine" wineboot -i >/dev/null 2>&1
# The user's folders of the prefix, as Linux paths.
winfolder() {
    local w
    w="$(timeout 60 "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')"
    timeout 60 "$wine" winepath -u "$w" 2>/dev/null | tr -d '\r'
}
localappdata="$(winfolder LOCALAPPDATA)"
appdata="$(winfolder APPDATA)"
[ -d "$localappdata" ] && [ -d "$appdata" ] || { echo "no user folders in the Wine prefix" >&2; exit 1; }
phase "make a Wine prefix"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# 1. The unit tests.
passed=0
for t in build-win/tests/test_*.exe; do
    name="$(basename "$t" .exe)"
    if timeout 600 "$wine" "$t" --gtest_brief=1 >"$scratch/$name.log" 2>&1; then
        passed=$((passed + 1))
    else
        fail "$name under Wine:"
        grep -E '^\[  FAILED  \]' "$scratch/$name.log" | sort -u || tail -20 "$scratch/$name.log"
    fi
done
echo "unit test programs under Wine: $passed passed"
phase "unit tests under Wine"

# The lines: pseudo-terminal pairs, and the simulated cycler on its own.
pair() {
    socat pty,raw,echo=0,link="$scratch/$1" pty,raw,echo=0,link="$scratch/$2" 2>/dev/null &
    pids+=($!)
}
pair contractA contractB
pair transferA transferB
# A per-user install keeps what the programs write in C:\Program Files\Norvane\NVX
# (downloaded packages included) in the user's data folder.
images="$localappdata/Norvane/NVX"
build-winhost/nvx-make-packages "$images" --records 2 --quiet
build-winhost/nvx-cycler-sim --model helion --state "$scratch/helion.state" >"$scratch/sim.out" &
sim=$!
pids+=($sim)
for _ in $(seq 100); do
    [ -e "$scratch/contractB" ] && [ -e "$scratch/transferB" ] && [ -s "$scratch/sim.out" ] && break
    sleep 0.05
done
declare -A ports=(
    [COM1]="$(head -n1 "$scratch/sim.out")"
    [COM2]="$(readlink -f "$scratch/transferA")"
    [COM3]="$(readlink -f "$scratch/contractA")"
    [COM4]="$(readlink -f "$scratch/contractB")"
)
for com in "${!ports[@]}"; do
    timeout 60 "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "${ports[$com]}" /f \
        >/dev/null
done
# Wine maps the ports when it starts.
timeout 20 "$wineserver" -k 2>/dev/null || true
timeout 20 "$wineserver" -w 2>/dev/null || true
phase "map COM1 to COM4"

# 2. The port contract on COM3 (COM4 is its far end).
if ! NVX_CONTRACT_PORT=COM3 NVX_CONTRACT_PEER=COM4 NVX_CONTRACT_MISSING=COM42 \
    timeout 120 "$wine" build-win/tests/test_platform.exe --gtest_filter='PortContract.*' \
    >"$scratch/contract.log" 2>&1 || ! grep -q '^\[  PASSED  \] 1 test' "$scratch/contract.log"; then
    fail "the serial port contract on COM3"
    tail -30 "$scratch/contract.log"
fi
phase "port contract under Wine"

# 3. The installer, for the current user only (what a standard account
# can do).
version="$(sed -n 's/^project(nvx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
inst="$localappdata/Programs/Norvane/NVX"
menu="$appdata/Microsoft/Windows/Start Menu/Programs/Norvane NVX"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\nvx'
if ! setup="$(bash scripts/build-windows-installer.sh)"; then
    fail "the installer could not be built"
elif ! timeout 120 "$wine" "$setup" /S /CurrentUser >"$scratch/setup.log" 2>&1; then
    fail "$setup /S /CurrentUser"
fi
for f in nvx-updater.exe nvx-transfer.exe help/readme.txt modems.ini uninstall.exe; do
    [ -f "$inst/$f" ] || fail "the installer left out $f"
done
for entry in "NVX command prompt" "Read me" "Uninstall nvx"; do
    [ -f "$menu/$entry.lnk" ] || fail "no Start menu entry \"$entry\""
done
timeout 60 "$wine" reg query "$uninstall_key" /v QuietUninstallString >/dev/null 2>&1 ||
    fail "no uninstall entry"
got="$(timeout 60 "$wine" "$inst/nvx-updater.exe" --version 2>&1 | tr -d '\r')"
[ "$got" = "nvx-updater $version" ] || fail "the installed nvx-updater.exe --version says \"$got\""
phase "install for the user"

# 4. The installed updater through COM1.
if ! (cd "$scratch" && timeout 300 "$wine" "$inst/nvx-updater.exe" --port COM1 --model helion \
    --yes >"$scratch/updater.log" 2>&1); then
    fail "nvx-updater.exe --port COM1 --model helion --yes"
    tail -30 "$scratch/updater.log"
fi
[ -s "$images/history/updates.jsonl" ] || fail "no history in the user's data folder"
[ -d "$images/backup" ] || fail "no backups in the user's data folder"
kill "$sim"
wait "$sim" 2>/dev/null || true
if ! build-winhost/nvx-cycler-sim --model helion --state "$scratch/helion.state" \
    --verify-images "$images/dload/nvupgrade/nv-helion"; then
    fail "the simulated cycler was not updated"
fi
phase "update through COM1"

# 5. Transfers against lrzsz and C-Kermit on COM2 (the peers on its far end).
B="$(readlink -f "$scratch/transferB")"
kermit_common="set modem type none, set line $B, set speed 115200, set carrier-watch off, set flow none"
transfers=0
# what, our direction, peer command, then the files (default f.bin), each
# NAME or NAME=STORED for a file stored under another name
transfer() {
    local what="$1" direction="$2" peer="$3" protocol="${1%% *}"
    shift 3
    local files=("$@")
    [ "${#files[@]}" -gt 0 ] || files=(f.bin)
    transfers=$((transfers + 1))
    local dir="$scratch/t$transfers-${protocol}-$direction"
    mkdir -p "$dir/ours" "$dir/peer"
    local from="$dir/ours" to="$dir/peer"
    [ "$direction" = receive ] && from="$dir/peer" && to="$dir/ours"
    local names=() entry
    for entry in "${files[@]}"; do
        names+=("${entry%%=*}")
        head -c 100000 /dev/urandom >"$from/${entry%%=*}"
    done
    (cd "$dir/peer" && timeout 90 bash -c "$peer" </dev/null >"$dir/peer.log" 2>&1) &
    local peer_pid=$!
    sleep 0.3
    local args=(send --protocol "$protocol" --device COM2 --timeout 20 "${names[@]}")
    [ "$direction" = receive ] && args=(receive --protocol "$protocol" --device COM2 --timeout 20 --dir .)
    if ! (cd "$dir/ours" && timeout 120 "$wine" "$inst/nvx-transfer.exe" "${args[@]}" \
        >"$dir/ours.log" 2>&1); then
        fail "$what: nvx-transfer.exe ${args[*]}"
        tail -5 "$dir/ours.log"
    fi
    wait "$peer_pid" || fail "$what: the peer ($peer) failed"
    for entry in "${files[@]}"; do
        cmp -s "$from/${entry%%=*}" "$to/${entry#*=}" ||
            fail "$what: ${entry%%=*} did not arrive bit-exact as ${entry#*=} (there: $(ls "$to" | tr '\n' ' '))"
    done
}
transfer "zmodem to rz" send "rz -b -y <'$B' >'$B'"
transfer "zmodem from sz" receive "sz -b f.bin <'$B' >'$B'"
transfer "kermit to C-Kermit" send \
    "kermit -Y -B -H -C \"$kermit_common, set file collision overwrite, set receive packet-length 4000, set window 30, receive, if fail exit 1, exit 0\""
transfer "kermit from C-Kermit" receive \
    "kermit -Y -B -H -C \"$kermit_common, set delay 0, set block-check 3, set window 30, send /binary f.bin, if fail exit 1, exit 0\""
# Names in any alphabet, and names Windows reserves, which are stored under
# names it can make.
transfer "zmodem names to rz" send "rz -b -y <'$B' >'$B'" "café.txt" "日本.bin"
transfer "zmodem names from sz" receive "sz -b café.txt 日本.bin nul.txt 'a<b>.txt' <'$B' >'$B'" \
    "café.txt" "日本.bin" "nul.txt=_nul.txt" "a<b>.txt=a_b_.txt"
phase "transfers on COM2"

# 6. The uninstaller leaves nothing but the user's data. It runs as a copy
# of itself, which ends after the uninstaller we started.
if ! timeout 120 "$wine" "$inst/uninstall.exe" /S /CurrentUser >"$scratch/uninstall.log" 2>&1; then
    fail "uninstall.exe /S /CurrentUser"
fi
for _ in $(seq 60); do
    [ -e "$inst" ] || break
    sleep 1
done
[ ! -e "$inst" ] || fail "the uninstaller left $(cd "$inst" && find . | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start menu entries"
! timeout 60 "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left its entry"
[ -s "$images/history/updates.jsonl" ] || fail "the uninstaller took the user's data"
phase "uninstall"

echo
for line in "${timings[@]}"; do echo "$line"; done
printf '%-28s %4d s\n' "total" $(($(date +%s) - start))
if [ "$failures" -gt 0 ]; then
    echo "Windows tests: $failures failed"
    exit 1
fi
echo "Windows tests: all passed"
