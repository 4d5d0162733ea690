#!/usr/bin/env bash
# Measures a whole update by nvx-updater against the simulated cycler in real
# time, with the default sample packages, and prints it beside the ideal
# time of the fixed schedule (the flash part) and the updater's own estimate
# of the whole run.
#
#   bash tools/bench/updater_bench.sh [BUILD_DIR] [helion|quorva]
set -euo pipefail
build="${1:-build}"
model="${2:-helion}"
work=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export NVX_CONFIG_DIR="$work/config" NVX_DRIVE_C="$work/drive_c" XDG_STATE_HOME="$work/state"
mkdir -p "$NVX_CONFIG_DIR"
"$build/nvx-make-packages" "$NVX_DRIVE_C/Program Files/Norvane/NVX" --quiet
"$build/nvx-cycler-sim" --model "$model" --state "$work/sim.state" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
start=$(date +%s.%N)
"$build/nvx-updater" --device "$device" --model "$model" --yes 2>"$work/run.log" || {
    echo "the update failed:"; tail -n 5 "$work/run.log"; exit 1; }
end=$(date +%s.%N)
flash=$(sed -n 's/.*flash part \([0-9]*\) s.*/\1/p' "$work/run.log")
expected=$(sed -n 's/^Expected time: \([0-9]*\) s.*/\1/p' "$work/run.log")
measured=$(echo "$end - $start" | bc)
printf 'model %s, default sample packages\n' "$model"
printf 'measured whole update:          %6.1f s\n' "$measured"
printf 'ideal flash schedule:           %6d s (%.2f of the measured time)\n' "$flash" "$(echo "$flash / $measured" | bc -l)"
printf 'updater estimate of the run:    %6d s\n' "$expected"
