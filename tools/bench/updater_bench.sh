#!/usr/bin/env bash
# The updater's estimate before Start beside the run it announces: whole
# updates by nvx-updater against the simulated cycler in real time, with the
# default sample packages. Each run is timed from the moment the plan with
# its expected time is printed (the user's Start) to the end of the program,
# and printed beside the estimate and the flash part of the fixed schedule.
# Then the median and spread (lowest-highest) of the measured runs and of
# estimate / measured. Not a test: nothing is asserted.
#
#   bash tools/bench/updater_bench.sh [BUILD_DIR] [helion|quorva] [TRIALS] [BAUD]
#
# BAUD (default 9600; 0 for an unpaced line) paces the simulator's answers
# as a line at that speed would. PROGRAMS=none starts the simulator without
# stored programs; PROGRAMS=sample (the default) with its few sample ones.
set -euo pipefail
build="${1:-build}"
model="${2:-helion}"
trials="${3:-1}"
baud="${4:-9600}"
sim_args=(--model "$model" --baud "$baud")
[ "${PROGRAMS:-sample}" = none ] && sim_args+=(--no-sample-programs)
work=$(mktemp -d)
sim_pid=
trap '[ -n "$sim_pid" ] && kill $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
export NVX_CONFIG_DIR="$work/config" NVX_DRIVE_C="$work/drive_c" XDG_STATE_HOME="$work/state"
mkdir -p "$NVX_CONFIG_DIR"
"$build/nvx-make-packages" "$NVX_DRIVE_C/Program Files/Norvane/NVX" --quiet

# "median [lowest-highest]"
spread() {
    local f=$1; shift
    printf '%s\n' "$@" | sort -g | awk -v f="$f" '{v[NR]=$1} END {printf f " [" f "-" f "]", v[int((NR+1)/2)], v[1], v[NR]}'
}

echo "updater: model $model, default sample packages, simulator paced at $baud bit/s," \
     "programs: ${PROGRAMS:-sample}, $trials trials; load: $(cut -d' ' -f1-3 /proc/loadavg)"
measured_all=() ratio_all=()
for trial in $(seq "$trials"); do
    rm -f "$work/sim.state" "$work/sim.out"
    "$build/nvx-cycler-sim" "${sim_args[@]}" --state "$work/sim.state" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 1 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
    device=$(head -n 1 "$work/sim.out")
    # Every line of the run's log with the time it came.
    rc=0
    "$build/nvx-updater" --device "$device" --model "$model" --yes 2>&1 >/dev/null |
        while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done \
            >"$work/run.log" || rc=$?
    end=$(date +%s.%N)
    kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; sim_pid=
    if ! grep -q "Update complete" "$work/run.log"; then
        echo "trial $trial: the update failed:"; tail -n 5 "$work/run.log"; exit 1
    fi
    start=$(awk '/Expected time:/ {print $1; exit}' "$work/run.log")
    expected=$(sed -n 's/^[0-9.]* Expected time: \([0-9]*\) s.*/\1/p' "$work/run.log")
    flash=$(sed -n 's/.*flash part \([0-9]*\) s.*/\1/p' "$work/run.log")
    counted=$(sed -n 's/^[0-9.]* \(.*protocols could not be listed.*\)/\1/p' "$work/run.log")
    measured=$(echo "$end - $start" | bc)
    ratio=$(echo "$expected / $measured" | bc -l)
    measured_all+=("$measured"); ratio_all+=("$ratio")
    printf 'trial %d: estimate %4d s, measured from Start %6.1f s, estimate / measured %.3f (flash part %d s)%s\n' \
        "$trial" "$expected" "$measured" "$ratio" "$flash" "${counted:+; $counted}"
done
printf '| updater, %s, %s bit/s | estimate %d s | measured %s s | estimate / measured %s |\n' \
    "$model" "$baud" "$expected" "$(spread %.1f "${measured_all[@]}")" "$(spread %.3f "${ratio_all[@]}")"
