#!/usr/bin/env bash
# Installs what nvx needs (only what is missing), builds its programs, lays
# out the program folder with sample upgrade packages, starts a simulated
# Helion cycler on a pseudo-terminal and runs nvx with COM1..COM4 pointed at
# it.
#
# Environment: NVX_SIM_MODEL (helion, quorva or bivex; default helion).
set -euo pipefail
cd "$(dirname "$0")/.."
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/nvx"
mkdir -p "$state_dir"
# Packages and the build are reused when present; only the programs are
# built (not the tests). Their output goes to a log so that the first line
# on the terminal says where the ports point.
log="$state_dir/run-setup.log"
quiet() {
    if ! "$@" >>"$log" 2>&1; then
        echo "Set-up failed ($*); the end of $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}
: >"$log"
quiet bash scripts/install-deps.sh
[ -f build/build.ninja ] || quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
programs=(nvx-cycler-sim nvx-install nvx-make-packages nvx-set-service-code nvx-updater nvx)
quiet cmake --build build -j "$(nproc)" --target "${programs[@]}"

# The program folder on the mapped drive C (~/.local/share/nvx/drive_c).
quiet ./build/nvx-install

model="${NVX_SIM_MODEL:-helion}"
sim_pid=""
if [ -x build/nvx-cycler-sim ]; then
    out="$state_dir/sim-$model.out"
    ./build/nvx-cycler-sim --model "$model" --state "$state_dir/sim-$model.state" >"$out" 2>"$state_dir/sim-$model.err" &
    sim_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$out" ] && break
        sleep 0.05
    done
    pty=$(head -n 1 "$out")
    echo "COM1..COM4 point at the simulated $model cycler on $pty; first step: Communications -> Port -> COM1"
    export NVX_COM1="$pty" NVX_COM2="$pty" NVX_COM3="$pty" NVX_COM4="$pty"
fi
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true' EXIT

# Saved cycler protocols go to the current directory: run from drive C's root.
nvx="$(pwd)/build/nvx"
drive_c="${NVX_DRIVE_C:-${XDG_DATA_HOME:-$HOME/.local/share}/nvx/drive_c}"
mkdir -p "$drive_c"
cd "$drive_c"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running under Xvfb (install a desktop or use ssh -X to see the windows)."
    xvfb-run -a "$nvx"
else
    "$nvx"
fi
