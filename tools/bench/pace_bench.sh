#!/bin/bash
# Every pace figure in one series, each beside its peer, so they are taken
# under the same load: the transfer engines against lrzsz (115200 and 9600
# bit/s, and 20 ms of latency each way), Kermit against C-Kermit at 9600 on
# a nominal line and on one 5% slower than both ends are told, the time
# from SIGINT to exit of a Kermit and a ZMODEM send, the directory search
# against find (nested tree and the same tree doubled), start-up against a
# plain Qt window, and the updater's estimate against its run. Each part is
# one of the benchmarks beside this script, with interleaved trials; this
# runs them in turn, keeps their whole output in a log and prints their
# summary tables at the end (medians with the spread of the trials, wire
# bytes both ways where a line carries them). Not a test: nothing is
# asserted, and a figure that misses its goal is printed as it is.
#
#   tools/bench/pace_bench.sh [--quick] [BUILD_DIR] [LOG]
#
# The full series takes about 20 minutes; --quick (smaller files, one trial
# each) about 6. Needs what the parts need: python3 and the shared paced
# line (NVX_UARTSIM), socat, lrzsz, C-Kermit (kermit), find and Xvfb. Run
# it under nice on a shared machine; the load is printed with each part.
set -u
QUICK=0
[ "${1:-}" = --quick ] && { QUICK=1; shift; }
BUILD=$(cd "${1:-build}" && pwd)
LOG=${2:-$(mktemp /tmp/nvx-pace-XXXXXX.log)}
HERE=$(cd "$(dirname "$0")" && pwd)
: > "$LOG"

if [ "$QUICK" = 1 ]; then
    FAST_KIB=32 SLOW_KIB=4 LAT_KIB=32 KERMIT_BYTES=8192 TRIALS=1 KTRIALS=1
    SEARCH=(--quick --trials 3) STARTUP_RUNS=5 UPDATER_TRIALS=1
else
    FAST_KIB=128 SLOW_KIB=8 LAT_KIB=128 KERMIT_BYTES=16384 TRIALS=2 KTRIALS=2
    SEARCH=(--trials 5) STARTUP_RUNS=11 UPDATER_TRIALS=1
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
# Runs one part, its output to the log, and keeps its summary: the lines
# from the first that matches SUMMARY to the end.
declare -a SUMMARIES
part() {  # title summary-pattern command...
    local title=$1 pattern=$2; shift 2
    local start l0; start=$(date +%s); l0=$(load)
    echo "== $title (load $l0)" | tee -a "$LOG"
    local out; out=$(mktemp /tmp/nvx-pace-part-XXXXXX)
    "$@" > "$out" 2>&1
    cat "$out" >> "$LOG"
    SUMMARIES+=("### $title ($(( $(date +%s) - start )) s, load at its start $l0)"
        "$(awk -v p="$pattern" 'f || $0 ~ p {f=1; print}' "$out")")
    rm -f "$out"
    echo "   done in $(( $(date +%s) - start )) s" | tee -a "$LOG"
}

echo "pace series $(date -u +%FT%TZ), build $BUILD, quick $QUICK, load $(load); log $LOG"
part "ZMODEM, YMODEM, XMODEM-1K against lrzsz, ${FAST_KIB} KiB at 115200 bit/s" "^medians" \
    bash "$HERE/transfer_bench.sh" "$BUILD" 115200 "$FAST_KIB" 0 "$TRIALS"
part "ZMODEM, YMODEM, XMODEM-1K against lrzsz, ${SLOW_KIB} KiB at 9600 bit/s" "^medians" \
    bash "$HERE/transfer_bench.sh" "$BUILD" 9600 "$SLOW_KIB" 0 "$TRIALS"
part "ZMODEM against lrzsz, ${LAT_KIB} KiB at 115200 bit/s, 20 ms latency each way" "^medians" \
    env PROTOCOLS=zmodem bash "$HERE/transfer_bench.sh" "$BUILD" 115200 "$LAT_KIB" 20 \
    $((TRIALS + 1))
part "Kermit against C-Kermit, $KERMIT_BYTES bytes told 9600 bit/s, relay at 9600 and 9120 (5% slow); aborts" \
    "^medians" env KINDS="ck-cautious ours" LINE_BAUDS="9600 9120" ABORTS=1 \
    bash "$HERE/kermit_bench.sh" "$BUILD" 9600 "$KERMIT_BYTES" 0 "$KTRIALS"
part "Directory search against find" "^tree" "$BUILD/search_bench" "${SEARCH[@]}"
part "Start-up against a plain Qt window" "^medians" \
    "$BUILD/startup_bench" --runs "$STARTUP_RUNS" --idle 1000
part "Updater estimate against its run (simulator at 9600 bit/s)" "^trial" \
    bash "$HERE/updater_bench.sh" "$BUILD" helion "$UPDATER_TRIALS" 9600

echo
echo "pace series summary (load now $(load)); every trial is in $LOG"
for s in "${SUMMARIES[@]}"; do echo "$s"; done
