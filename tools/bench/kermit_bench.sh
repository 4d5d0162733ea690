#!/bin/bash
# Kermit through the paced line: our sender on the program's own path (the
# serial library's port and ThreadKermitLibrary, see kermit_port_send.cpp)
# and C-Kermit's sender, each to C-Kermit receiving, with window 30,
# 4000-byte packets and block check 3, streaming off; each sender in its
# prefixing modes (ours: every control character or the light set;
# C-Kermit: all, its default cautious, or minimal). A raw copy through the
# same line is the yardstick. A fresh line per run counts the bytes it
# carried. Runs are interleaved: every kind once per trial.
#   tools/bench/kermit_bench.sh BUILD_DIR BAUD BYTES [LATENCY_MS] [TRIALS]
# LINE_BAUDS (default BAUD) lists the rates the relay really runs at while
# both ends are told BAUD: "9600 9120" adds a line 5% slower than its
# nominal rate. KINDS (a list of raw ck-all ck-cautious ck-minimal ours
# ours-light) picks the runs; the raw copy always runs. ABORTS=1 also
# measures, on the nominal line, the time from SIGINT to exit of
# nvx-transfer sending with Kermit (to C-Kermit) and with ZMODEM (to rz).
# Prints each run and then, per line rate, the median seconds with the
# spread (min-max), the median's ratio to the raw copy's median, the bytes
# on the wire each way and the packets sent again (ours: its error count;
# C-Kermit: the retransmissions its statistics report). Not a test:
# nothing is asserted.
set -u
BUILD=$(cd "${1:?build dir}" && pwd); BAUD=${2:-115200}; BYTES=${3:-1048576}
LAT=${4:-0}; TRIALS=${5:-3}
LINE_BAUDS=${LINE_BAUDS:-$BAUD}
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

line_up() {  # relay rate
    rm -f "$W/devs" "$W/counts"
    "$PY" "$HERE/counted_line.py" "$UART" "$W/counts" "$1" "$LAT" > "$W/devs" &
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
$2, if fail exit 1, statistics /verbose, exit 0" < /dev/null
}

declare -A TIMES WIREF WIREB RESENT
run() {  # key relay-rate sender-kind
    rm -rf "$W/dst"; mkdir -p "$W/dst"
    line_up "$2"
    local rc=1 t0 t1 resent=-
    if [ "$3" = raw ]; then
        ( timeout "$LIMIT" head -c "$BYTES" < "$B" > "$W/dst/bench.bin" ) &
        R=$!; sleep 0.3
        t0=$(now); cat "$W/src/bench.bin" > "$A"; wait $R; rc=$?; t1=$(now)
    else
        ck "$B" "set file collision overwrite, set receive packet-length 4000, cd $W/dst, receive" \
            > /dev/null 2>&1 &
        R=$!; sleep 0.7
        t0=$(now)
        case "$3" in
            ck-*) ck "$A" "set delay 0, set prefixing ${3#ck-}, send /binary $W/src/bench.bin" \
                      > "$W/sender.out" 2>&1 ;;
            ours) timeout "$LIMIT" "$BUILD/kermit_port_send" --device "$A" --speed "$BAUD" \
                      "$W/src/bench.bin" > "$W/sender.out" 2>&1 ;;
            ours-light) timeout "$LIMIT" "$BUILD/kermit_port_send" --device "$A" --speed "$BAUD" \
                      --light "$W/src/bench.bin" > "$W/sender.out" 2>&1 ;;
        esac
        rc=$?; t1=$(now)
        wait $R || rc=1
        case "$3" in
            ck-*) resent=$(awk -F: '/[Rr]etransmissions/ {gsub(/ /, "", $2); print $2; exit}' \
                      "$W/sender.out") ;;
            ours*) resent=$(sed -n 's/.* \([0-9]*\) errors.*/\1/p' "$W/sender.out") ;;
        esac
    fi
    read -r FWD BACK < <(line_down)
    local ok=BAD
    [ $rc -eq 0 ] && cmp -s "$W/src/bench.bin" "$W/dst/bench.bin" && ok=ok
    local T; T=$(echo "$t1 - $t0" | bc)
    TIMES[$1]="${TIMES[$1]:-} $T"; WIREF[$1]="${WIREF[$1]:-} $FWD"; WIREB[$1]="${WIREB[$1]:-} $BACK"
    RESENT[$1]="${RESENT[$1]:-} ${resent:--}"
    printf "trial %d  line %6s  %-32s %8.2f s  %s  wire %d + %d  resent %s\n" "$TRIAL" "$2" \
        "${LABEL[$3]}" "$T" "$ok" "$FWD" "$BACK" "${resent:--}"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
spread() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%.2f-%.2f", lo, hi}'; }

declare -A LABEL=([raw]="raw copy" [ck-all]="C-Kermit, prefixing all"
    [ck-cautious]="C-Kermit, prefixing cautious" [ck-minimal]="C-Kermit, prefixing minimal"
    [ours]="ours, every control character" [ours-light]="ours, light prefixing")
ALL_KINDS=(raw ck-all ours ck-cautious ck-minimal ours-light)
WANT=" raw ${KINDS:-ck-all ours} "
KINDS=()
for k in "${ALL_KINDS[@]}"; do case "$WANT" in *" $k "*) KINDS+=("$k") ;; esac; done

abort_time() {  # protocol receiver-command; prints seconds from SIGINT to exit
    rm -rf "$W/dst"; mkdir -p "$W/dst"
    line_up "$BAUD"
    case "$1" in
        kermit) ck "$B" "set file collision overwrite, set receive packet-length 4000, \
cd $W/dst, receive" > /dev/null 2>&1 & ;;
        zmodem) ( cd "$W/dst" && timeout 60 rz -b -y < "$B" > "$B" 2>/dev/null ) & ;;
    esac
    local R=$!; sleep 0.7
    "$BUILD/nvx-transfer" send --protocol "$1" --device "$A" --speed "$BAUD" \
        "$W/src/bench.bin" 2>/dev/null &
    local P=$!; sleep 5
    local t0 t1; t0=$(now); kill -INT $P; wait $P; t1=$(now)
    kill $R 2>/dev/null; wait $R 2>/dev/null
    line_down > /dev/null
    echo "$t1 - $t0" | bc
}

echo "Kermit, $BYTES random bytes told $BAUD bit/s, relay at ${LINE_BAUDS// /, } bit/s," \
     "latency $LAT ms each way, $TRIALS trials; load: $(uptime | sed 's/.*load/load/')"
declare -A ABORT
for TRIAL in $(seq "$TRIALS"); do
    for LB in $LINE_BAUDS; do
        for k in "${KINDS[@]}"; do run "$LB $k" "$LB" "$k"; done
    done
    if [ "${ABORTS:-0}" = 1 ]; then
        for p in kermit zmodem; do
            a=$(abort_time $p); ABORT[$p]="${ABORT[$p]:-} $a"
            printf "trial %d  abort %-7s %.2f s from SIGINT to exit\n" "$TRIAL" "$p" "$a"
        done
    fi
done
echo "medians over $TRIALS trials (load: $(uptime | sed 's/.*load/load/')):"
printf "| relay bit/s | sender | median s (spread) | ratio to raw | wire out / back (median) | resent |\n"
printf "|---|---|---|---|---|---|\n"
for LB in $LINE_BAUDS; do
    RAW=$(echo "${TIMES[$LB raw]}" | median)
    for k in "${KINDS[@]}"; do
        key="$LB $k"; M=$(echo "${TIMES[$key]}" | median)
        printf "| %s | %s | %.2f (%s) | %.3f | %s / %s | %s |\n" "$LB" "${LABEL[$k]}" "$M" \
            "$(echo "${TIMES[$key]}" | spread)" "$(echo "$M / $RAW" | bc -l)" \
            "$(echo "${WIREF[$key]}" | median)" "$(echo "${WIREB[$key]}" | median)" \
            "$(echo ${RESENT[$key]} | tr ' ' ',')"
    done
done
for p in ${!ABORT[@]}; do
    printf "| abort | nvx-transfer %s, SIGINT to exit | %.2f (%s) | | | |\n" "$p" \
        "$(echo "${ABORT[$p]}" | median)" "$(echo "${ABORT[$p]}" | spread)"
done
