#!/usr/bin/env bash
# Installs what nvx needs, builds it, lays out the program folder with
# sample upgrade packages, starts a simulated Helion cycler on a
# pseudo-terminal and runs nvx with COM1..COM4 pointed at it.
#
# Environment: NVX_SIM_MODEL (helion, quorva or bivex; default helion).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

# The program folder on the mapped drive C (~/.local/share/nvx/drive_c).
if [ -x build/nvx-install ]; then
    ./build/nvx-install
fi

model="${NVX_SIM_MODEL:-helion}"
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/nvx"
mkdir -p "$state_dir"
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
    echo "Simulated $model cycler on $pty (COM1..COM4 point at it)"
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
