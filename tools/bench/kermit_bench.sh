#!/bin/bash
# Kermit through the paced line: our sender on the program's own path (the
# serial library's port and ThreadKermitLibrary, see kermit_port_send.cpp)
# and C-Kermit's sender, each to C-Kermit receiving, with window 30,
# 4000-byte packets and block check 3, streaming off; each sender in its
# prefixing modes (ours: every control character or the light set;
# C-Kermit: all, its default cautious, or minimal). A raw copy through the same line is the
# yardstick. A fresh line per run counts the bytes it carried.
#   tools/bench/kermit_bench.sh BUILD_DIR BAUD BYTES [LATENCY_MS] [TRIALS]
# Prints each run and, at the end, the mean seconds, the ratio of the mean
# to the raw copy's mean and the mean bytes on the wire (sender to receiver
# + receiver to sender). Not a test: nothing is asserted. KINDS (a list of
# raw ck-all ck-cautious ck-minimal ours ours-light) picks the runs; the raw copy
# always runs.
set -u
BUILD=$(cd "${1:?build dir}" && pwd); BAUD=${2:-115200}; BYTES=${3:-1048576}
LAT=${4:-0}; TRIALS=${5:-3}
PY=${NVX_PYTHON:-/usr/bin/python3}
HERE=$(cd "$(dirname "$0")" && pwd)
UART=${NVX_UARTSIM:-/work/shared/tools/uartsim.py}
W=$(mktemp -d /tmp/nvx-kbench-XXXXXX)
RELAY=
trap '[ -n "$RELAY" ] && kill $RELAY 2>/dev/null; rm -rf "$W"' EXIT
mkdir -p "$W/src"
head -c "$BYTES" /dev/urandom > "$W/src/bench.bin"
LIMIT=$((BYTES * 40 / BAUD + 60))
now() { date +%s.%N; }

line_up() {
    rm -f "$W/devs" "$W/counts"
    "$PY" "$HERE/counted_line.py" "$UART" "$W/counts" "$BAUD" "$LAT" > "$W/devs" &
    RELAY=$!
    for _ in $(seq 100); do [ -s "$W/devs" ] && break; sleep 0.05; done
    read -r A B < "$W/devs"
}
line_down() {  # prints "WIRE_FORWARD WIRE_BACK"
    kill -TERM "$RELAY" 2>/dev/null; wait "$RELAY" 2>/dev/null; RELAY=
    for _ in $(seq 40); do [ -s "$W/counts" ] && break; sleep 0.05; done
    awk '{print $4, $2}' "$W/counts" 2>/dev/null || echo "0 0"
}

ck() {  # device commands
    timeout "$LIMIT" kermit -Y -B -H -C "set modem type none, set line $1, set speed $BAUD, \
set carrier-watch off, set flow none, set block-check 3, set window 30, set streaming off, \
$2, if fail exit 1, exit 0" < /dev/null > /dev/null 2>&1
}

declare -A SUM WIRE
run() {  # label sender-kind
    rm -rf "$W/dst"; mkdir -p "$W/dst"
    line_up
    local rc=1 t0 t1
    if [ "$2" = raw ]; then
        ( timeout "$LIMIT" head -c "$BYTES" < "$B" > "$W/dst/bench.bin" ) &
        R=$!; sleep 0.3
        t0=$(now); cat "$W/src/bench.bin" > "$A"; wait $R; rc=$?; t1=$(now)
    else
        ck "$B" "set file collision overwrite, set receive packet-length 4000, cd $W/dst, receive" &
        R=$!; sleep 0.7
        t0=$(now)
        case "$2" in
            ck-cautious) ck "$A" "set delay 0, set prefixing cautious, send /binary $W/src/bench.bin" ;;
            ck-all) ck "$A" "set delay 0, set prefixing all, send /binary $W/src/bench.bin" ;;
            ck-minimal) ck "$A" "set delay 0, set prefixing minimal, send /binary $W/src/bench.bin" ;;
            ours) timeout "$LIMIT" "$BUILD/kermit_port_send" --device "$A" --speed "$BAUD" \
                      "$W/src/bench.bin" > "$W/ours.out" 2>&1 ;;
            ours-light) timeout "$LIMIT" "$BUILD/kermit_port_send" --device "$A" --speed "$BAUD" \
                      --light "$W/src/bench.bin" > "$W/ours.out" 2>&1 ;;
        esac
        rc=$?; t1=$(now)
        wait $R || rc=1
    fi
    read -r FWD BACK < <(line_down)
    local ok=BAD
    [ $rc -eq 0 ] && cmp -s "$W/src/bench.bin" "$W/dst/bench.bin" && ok=ok
    local T; T=$(echo "$t1 - $t0" | bc)
    SUM[$1]=$(echo "${SUM[$1]:-0} + $T" | bc)
    WIRE[$1]=$(( ${WIRE[$1]:-0} + FWD + BACK ))
    printf "trial %d  %-34s %8.2f s  %s  wire %d + %d\n" "$TRIAL" "$1" "$T" "$ok" "$FWD" "$BACK"
}

ALL_LABELS=("raw copy" "C-Kermit -> C-Kermit, all" "C-Kermit -> C-Kermit, cautious"
            "C-Kermit -> C-Kermit, minimal" "ours -> C-Kermit, every control"
            "ours -> C-Kermit, light")
ALL_KINDS=(raw ck-all ck-cautious ck-minimal ours ours-light)
WANT=" raw ${KINDS:-ck-all ck-cautious ck-minimal ours ours-light} "
LABELS=(); KINDS=()
for i in "${!ALL_KINDS[@]}"; do
    case "$WANT" in *" ${ALL_KINDS[$i]} "*) KINDS+=("${ALL_KINDS[$i]}"); LABELS+=("${ALL_LABELS[$i]}") ;; esac
done
echo "Kermit, $BYTES random bytes at $BAUD bit/s, latency $LAT ms each way, $TRIALS trials; load: $(uptime | sed 's/.*load/load/')"
for TRIAL in $(seq "$TRIALS"); do
    for i in "${!KINDS[@]}"; do run "${LABELS[$i]}" "${KINDS[$i]}"; done
done
RAW=$(echo "${SUM[raw copy]} / $TRIALS" | bc -l)
echo "means over $TRIALS trials ($BYTES bytes at $BAUD bit/s, latency $LAT ms; load: $(uptime | sed 's/.*load/load/')):"
for l in "${LABELS[@]}"; do
    M=$(echo "${SUM[$l]} / $TRIALS" | bc -l)
    printf "  %-34s %8.2f s  ratio %.3f  wire %d\n" "$l" "$M" "$(echo "$M / $RAW" | bc -l)" \
        $(( ${WIRE[$l]} / TRIALS ))
done
