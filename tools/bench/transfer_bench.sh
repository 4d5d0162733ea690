#!/bin/bash
# Throughput of our transfer engines (through nvx-transfer) beside lrzsz on a
# paced line: a relay that passes bytes as an 8N1 UART at BAUD would.
#   tools/bench/transfer_bench.sh BUILD_DIR BAUD KIB [LATENCY_MS] [TRIALS]
# Each trial runs the raw copy and then every run in turn, so the runs of
# one series see the same load. Prints seconds per run, the ratio to the
# raw copy of the same trial and the bytes the line carried to the receiver
# and back; then per run the median and range over the trials. PROTOCOLS
# (a list of zmodem ymodem xmodem-1k) picks the runs; the raw copy always
# runs. Not a test: nothing is asserted.
set -u
BUILD=${1:?build dir}; BAUD=${2:-115200}; KIB=${3:-256}; LAT=${4:-0}; TRIALS=${5:-1}
PROTOCOLS=" ${PROTOCOLS:-zmodem ymodem xmodem-1k} "
UART=${NVX_UARTSIM:-/work/shared/tools/uartsim.py}
COUNTED="$(cd "$(dirname "$0")" && pwd)/counted_line.py"
TOOL="$(cd "$BUILD" && pwd)/nvx-transfer"
W=$(mktemp -d /tmp/nvx-bench-XXXXXX)
trap '[ -n "$RELAY" ] && kill $RELAY 2>/dev/null; rm -rf "$W"' EXIT
mkdir -p "$W/src" "$W/dst"
head -c $((KIB * 1024)) /dev/urandom > "$W/src/f.bin"
RELAY=
LIMIT=$((KIB * 1024 * 30 / BAUD + 60))

now() { date +%s.%N; }
# Each run gets a fresh line: bytes a previous run left in the relay (a
# peer's last requests) must not reach the next one.
clean() {
    rm -rf "$W/dst"; mkdir -p "$W/dst"
    [ -n "$RELAY" ] && { kill "$RELAY" 2>/dev/null; wait "$RELAY" 2>/dev/null; }
    rm -f "$W/devs" "$W/counts"
    ${NVX_PYTHON:-python3} "$COUNTED" "$UART" "$W/counts" "$BAUD" "$LAT" > "$W/devs" &
    RELAY=$!
    for _ in $(seq 100); do [ -s "$W/devs" ] && break; sleep 0.05; done
    read -r A B < "$W/devs"; [ -n "$B" ] || { echo "no paced line ($UART)" >&2; exit 1; }
}
check() { cmp -s -n $((KIB * 1024)) "$W/src/f.bin" "$W/dst/$1" && echo ok || echo BAD; }

# The relay stops and says what it carried: FORWARD to the second device
# (the receiver's), BACK to the first.
counts() {
    kill -TERM "$RELAY" 2>/dev/null; wait "$RELAY" 2>/dev/null; RELAY=
    read -r _ BACK _ FORWARD < "$W/counts" 2>/dev/null || { BACK=0; FORWARD=0; }
}

declare -A SECS RATIOS FWD BCK
ORDER=()
add() {  # label seconds ratio forward back
    [ -z "${SECS[$1]+x}" ] && ORDER+=("$1")
    SECS[$1]+=" $2"; RATIOS[$1]+=" $3"; FWD[$1]+=" $4"; BCK[$1]+=" $5"
}
# "median [lowest-highest]" of the numbers given
spread() { printf '%s\n' "$@" | sort -g | awk -v f="$FMT" '{v[NR]=$1} END {printf f " [" f "-" f "]", v[int((NR+1)/2)], v[1], v[NR]}'; }

# Raw copy: every byte once through the relay.
raw() {
    clean
    ( timeout "$LIMIT" head -c $((KIB * 1024)) < "$B" > "$W/dst/f.bin" ) &
    R=$!; sleep 0.3
    t0=$(now); cat "$W/src/f.bin" > "$A"; wait $R; t1=$(now)
    RAW=$(echo "$t1 - $t0" | bc)
    counts
    add "raw copy" "$RAW" 1 "$FORWARD" "$BACK"
    echo "raw copy  $KIB KiB at $BAUD: ${RAW} s ($(check f.bin))"
}

# One end of a run: "lrzsz CMD" runs CMD attached through a socket pair (lrzsz
# can lose its last byte when it closes a pseudo-terminal itself); "ours ARGS"
# runs nvx-transfer on the device.
end() {  # device folder command
    case "$3" in
        lrzsz\ *) timeout "$LIMIT" socat "$1,raw,echo=0" "SYSTEM:cd $2 && exec ${3#lrzsz }" 2>/dev/null ;;
        ours\ *) timeout "$LIMIT" $TOOL ${3#ours } --device "$1" --speed "$BAUD" --dir "$2" 2>/dev/null ;;
    esac
}

run() {  # label receiver-command sender-command
    clean
    end "$B" "$W/dst" "$2" &
    R=$!; sleep 0.3
    t0=$(now)
    ( cd "$W/src" && end "$A" "$W/src" "$3" )
    t1=$(now)
    for i in $(seq 50); do kill -0 $R 2>/dev/null || break; sleep 0.1; done
    kill $R 2>/dev/null; wait $R 2>/dev/null
    T=$(echo "$t1 - $t0" | bc)
    counts
    RATIO=$(echo "$T / $RAW" | bc -l)
    add "$1" "$T" "$RATIO" "$FORWARD" "$BACK"
    printf "%-30s %8.1f s  ratio %.3f  forward %9d  back %7d  %s\n" "$1" "$T" "$RATIO" \
        "$FORWARD" "$BACK" "$(check f.bin)"
}

# Through the socket pair sz writes far ahead of a slow line and gives up
# waiting for an answer after about a minute: hold it to a 2 KiB window there.
SZ="sz -b"
[ "$BAUD" -lt 38400 ] && SZ="sz -w 2048 -b"

want() { case "$PROTOCOLS" in *" $1 "*) return 0 ;; esac; return 1; }

echo "$KIB KiB at $BAUD bit/s, latency $LAT ms, $TRIALS trials; load: $(uptime | sed 's/.*load/load/')"
for TRIAL in $(seq "$TRIALS"); do
    raw
    if want zmodem; then
        run "zmodem    lrzsz sz -> rz"     "lrzsz rz -b -y" "lrzsz $SZ f.bin"
        run "zmodem    ours -> rz"         "lrzsz rz -b -y" "ours send --protocol zmodem f.bin"
        run "zmodem    sz -> ours"         "ours receive --protocol zmodem" "lrzsz $SZ f.bin"
    fi
    if want ymodem; then
        run "ymodem    lrzsz sb -k -> rb"  "lrzsz rb -b -y" "lrzsz sb -k -b f.bin"
        run "ymodem    ours -> rb"         "lrzsz rb -b -y" "ours send --protocol ymodem f.bin"
        run "ymodem    sb -k -> ours"      "ours receive --protocol ymodem" "lrzsz sb -k -b f.bin"
    fi
    if want xmodem-1k; then
        run "xmodem-1k lrzsz sx -k -> rx"  "lrzsz rx -b -c f.bin" "lrzsz sx -k -b f.bin"
        run "xmodem-1k ours -> rx"         "lrzsz rx -b -c f.bin" "ours send --protocol xmodem-1k f.bin"
        run "xmodem-1k sx -k -> ours"      "ours receive --protocol xmodem-1k f.bin" "lrzsz sx -k -b f.bin"
    fi
done

echo "medians of $TRIALS trials [range] ($KIB KiB at $BAUD bit/s, latency $LAT ms; load: $(uptime | sed 's/.*load/load/')):"
printf "  %-30s %-22s %-22s %-26s %s\n" run seconds "vs raw" "forward bytes" "back bytes"
for l in "${ORDER[@]}"; do
    printf "  %-30s %-22s %-22s %-26s %s\n" "$l" "$(FMT=%.1f spread ${SECS[$l]})" \
        "$(FMT=%.3f spread ${RATIOS[$l]})" "$(FMT=%d spread ${FWD[$l]})" "$(FMT=%d spread ${BCK[$l]})"
done
