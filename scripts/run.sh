#!/usr/bin/env bash
# Installs what nvx needs (only what is missing), builds its programs, lays
# out the program folder with sample upgrade packages, starts a simulated
# Helion cycler on a pseudo-terminal, maps COM1..COM4 to it in nvx.ini and
# runs nvx.
#
# Environment: NVX_SIM_MODEL (helion, quorva or bivex; default helion).
set -euo pipefail
cd "$(dirname "$0")/.."
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/nvx"
mkdir -p "$state_dir"
# Packages and the build are reused when present; only the programs are
# built (not the tests). Their output goes to a log; the terminal shows the
# build's progress and then where the ports point.
log="$state_dir/run-setup.log"
quiet() {
    if ! "$@" >>"$log" 2>&1; then
        echo "Set-up failed ($*); the end of $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}
# Ninja's "[done/total]" lines become one progress line ("step 120 of 480"),
# rewritten in place on a terminal and printed every tenth otherwise.
progress() {
    local tty=0 shown=-1 line
    [ -t 1 ] && tty=1
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        # Ninja first re-runs the configuration in a short build of its own
        # ("[0/2] Re-running CMake"); only the build of the programs counts.
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ "${BASH_REMATCH[2]}" -gt 2 ]; then
            local done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
            if [ "$tty" = 1 ]; then
                printf '\rBuilding nvx: step %s of %s ' "$done" "$total"
            elif [ $((done * 10 / total)) != "$shown" ]; then
                shown=$((done * 10 / total))
                echo "Building nvx: step $done of $total"
            fi
        fi
    done
    [ "$tty" = 1 ] && printf '\n'
    return 0
}
: >"$log"
programs=(nvx-cycler-sim nvx-install nvx-make-packages nvx-set-service-code nvx-updater nvx)
if [ ! -x build/nvx ]; then
    echo "First run: nvx installs what it needs and builds itself; this takes about 5 to 20 minutes," \
        "more on a busy machine (later runs start in seconds). Details go to $log."
fi
first_run=0
[ -x build/nvx ] || first_run=1
started=$SECONDS
quiet bash scripts/install-deps.sh
[ -f build/build.ninja ] || quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if ! cmake --build build -j "$(nproc)" --target "${programs[@]}" 2>&1 | progress; then
    echo "Building failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
fi
if [ "$first_run" = 1 ]; then
    took=$((SECONDS - started))
    echo "Set-up and build took $((took / 60)) min $((took % 60)) s."
fi

# Qt wants a private runtime folder and says so on the terminal when the
# session has none (a console login, a container): give it one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/nvx-runtime-$(id -u)"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

model="${NVX_SIM_MODEL:-helion}"
sim_pid=""
ports=()
if [ -x build/nvx-cycler-sim ]; then
    out="$state_dir/sim-$model.out"
    ./build/nvx-cycler-sim --model "$model" --state "$state_dir/sim-$model.state" >"$out" 2>"$state_dir/sim-$model.err" &
    sim_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$out" ] && break
        sleep 0.05
    done
    pty=$(head -n 1 "$out")
    # The mapping goes into nvx.ini like a choice on the Ports page, so the
    # settings window can change it (an NVX_COMn variable would silently win).
    ports=(--port "COM1=$pty" --port "COM2=$pty" --port "COM3=$pty" --port "COM4=$pty")
fi
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true' EXIT

# The program folder on the mapped drive C (~/.local/share/nvx/drive_c).
quiet ./build/nvx-install "${ports[@]}"
if [ -n "$sim_pid" ]; then
    echo "COM1..COM4 point at the simulated $model cycler on $pty (kept in nvx.ini; Settings -> Ports" \
        "changes them); first step: Communications -> Port -> COM1"
fi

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
