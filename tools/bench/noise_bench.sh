#!/usr/bin/env bash
# Whole updates by nvx-updater against a simulated cycler whose replies are
# damaged on the way (a share of its bytes changed or lost), checked
# exactly: after each run the simulator's state (firmware sections and every
# stored folder and program) is compared with that of a clean run, whose
# protocols must be those the simulator started with.
#
#   bash tools/bench/noise_bench.sh [BUILD_DIR] [RATES] [RUNS] [JOBS]
#
# RATES: damaged shares of the cycler's bytes, comma-separated (default
# 0.001,0.003,0.01); half are changed (--garble), half lost (--drop). RUNS
# per rate (20), JOBS updates at once (6). Each update takes about a minute
# and a half in real time (images of two records each).
#
# Prints one line per rate: runs, completed exact (success reported and the
# state exact), failed safely (failure reported; "untouched" of them left the
# cycler as it was), wrong (success reported with anything wrong), and the
# causes of the failures. NVX_NOISE_KEEP=DIR keeps every run's log and state.
set -uo pipefail
build="$(cd "${1:-build}" && pwd)"
rates="${2:-0.001,0.003,0.01}"
runs="${3:-20}"
jobs="${4:-6}"
model=helion
work=$(mktemp -d)
keep="${NVX_NOISE_KEEP:-}"
trap 'rm -rf "$work"' EXIT
# Updates run in real time and mostly wait; they share the machine politely.
renice -n 10 $$ >/dev/null 2>&1 || :

# The simulator's state without the lines that vary from run to run.
normal_state() { grep -v '^nvx-cycler-sim state' "$1"; }

# Runs one update: run_one NAME GARBLE DROP SEED; leaves NAME.rc, NAME.state,
# NAME.log in $work.
run_one() {
    local name="$1" garble="$2" drop="$3" seed="$4"
    local dir="$work/$name"
    mkdir -p "$dir/config"
    cp -r "$work/packages/drive_c" "$dir/drive_c"
    local sim_pid
    "$build/nvx-cycler-sim" --model "$model" --state "$dir/sim.state" \
        --garble "$garble" --drop "$drop" --seed "$seed" >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    for _ in $(seq 1 200); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
    local device
    device=$(head -n 1 "$dir/sim.out")
    NVX_CONFIG_DIR="$dir/config" NVX_DRIVE_C="$dir/drive_c" XDG_STATE_HOME="$dir/state" \
        timeout 600 "$build/nvx-updater" --device "$device" --model "$model" --yes </dev/null \
        >"$dir/run.out" 2>"$dir/run.log"
    echo $? >"$work/$name.rc"
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    cp "$dir/sim.state" "$work/$name.state" 2>/dev/null || : >"$work/$name.state"
    cp "$dir/run.log" "$work/$name.log"
    if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$dir/run.log" "$keep/$name.log" &&
        cp "$work/$name.state" "$keep/$name.state"; fi
    rm -rf "$dir"
}

mkdir -p "$work/packages"
"$build/nvx-make-packages" "$work/packages/drive_c/Program Files/Norvane/NVX" --records 2 --quiet

# The protocols a fresh simulator holds, and a clean update to compare with.
"$build/nvx-cycler-sim" --model "$model" --state "$work/fresh.state" >"$work/fresh.out" &
fresh_pid=$!
for _ in $(seq 1 200); do [ -s "$work/fresh.out" ] && break; sleep 0.05; done
kill -TERM "$fresh_pid"
wait "$fresh_pid" 2>/dev/null
run_one clean 0 0 1
if [ "$(cat "$work/clean.rc")" != 0 ] || ! grep -q '^firmware complete' "$work/clean.state" ||
    [ "$(grep -E '^(folder|program) ' "$work/clean.state")" != "$(grep -E '^(folder|program) ' "$work/fresh.state")" ]; then
    echo "the clean update did not come out exact; nothing to compare with:"
    tail -n 5 "$work/clean.log"
    exit 1
fi

printf '%-8s %5s %15s %14s %10s %6s\n' rate runs "completed exact" "failed safely" untouched wrong
IFS=, read -r -a rate_list <<<"$rates"
r=0
for rate in "${rate_list[@]}"; do
    r=$((r + 1))
    half=$(echo "$rate / 2" | bc -l)
    names=()
    for n in $(seq 1 "$runs"); do
        name="r${rate}-$n"
        names+=("$name")
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
        run_one "$name" "$half" "$half" $((r * 1000 + n)) &
    done
    wait
    exact=0 failed=0 untouched=0 wrong=0 causes=""
    for name in "${names[@]}"; do
        rc=$(cat "$work/$name.rc")
        same=0
        [ "$(normal_state "$work/$name.state")" = "$(normal_state "$work/clean.state")" ] && same=1
        if [ "$rc" = 0 ]; then
            if [ $same = 1 ]; then exact=$((exact + 1)); else
                wrong=$((wrong + 1))
                causes+="  $name WRONG: $(tail -n 1 "$work/$name.log")"$'\n'
            fi
        else
            failed=$((failed + 1))
            [ "$(normal_state "$work/$name.state")" = "$(normal_state "$work/fresh.state")" ] &&
                untouched=$((untouched + 1))
            causes+="  $name: $(grep -v '^$' "$work/$name.log" | tail -n 1 | cut -c1-220)"$'\n'
        fi
    done
    printf '%-8s %5d %15d %14d %10d %6d\n' "$rate" "$runs" "$exact" "$failed" "$untouched" "$wrong"
    [ -n "$causes" ] && printf '%s' "$causes"
done
