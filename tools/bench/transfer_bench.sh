#!/bin/sh
# Throughput of our transfer engines (through nvx-transfer) beside lrzsz on a
# paced line: a relay that passes bytes as an 8N1 UART at BAUD would.
#   tools/bench/transfer_bench.sh BUILD_DIR BAUD KIB [LATENCY_MS]
# Prints seconds per run and the ratio to a raw copy of the same file
# through the same relay. Not a test: nothing is asserted.
set -u
BUILD=${1:?build dir}; BAUD=${2:-115200}; KIB=${3:-256}; LAT=${4:-0}
UART=${NVX_UARTSIM:-../shared/tools/uartsim.py}
TOOL="$(cd "$BUILD" && pwd)/nvx-transfer"
W=$(mktemp -d /tmp/nvx-bench-XXXXXX)
trap 'kill $RELAY 2>/dev/null; rm -rf "$W"' EXIT
mkdir -p "$W/src" "$W/dst"
head -c $((KIB * 1024)) /dev/urandom > "$W/src/f.bin"
python3 "$UART" "$BAUD" "$LAT" > "$W/devs" &
RELAY=$!
for i in $(seq 50); do [ -s "$W/devs" ] && break; sleep 0.1; done
read A B < "$W/devs"
LIMIT=$((KIB * 1024 * 30 / BAUD + 60))

now() { date +%s.%N; }
clean() { rm -rf "$W/dst"; mkdir -p "$W/dst"; sleep 0.5; }
check() { cmp -s -n $((KIB * 1024)) "$W/src/f.bin" "$W/dst/$1" && echo ok || echo BAD; }

# Raw copy: every byte once through the relay.
clean
( timeout "$LIMIT" head -c $((KIB * 1024)) < "$B" > "$W/dst/f.bin" ) &
R=$!; sleep 0.3
t0=$(now); cat "$W/src/f.bin" > "$A"; wait $R; t1=$(now)
RAW=$(echo "$t1 - $t0" | bc)
echo "raw copy  $KIB KiB at $BAUD: ${RAW} s ($(check f.bin))"

run() {  # label receiver-command sender-command file
    clean
    ( cd "$W/dst" && timeout "$LIMIT" sh -c "$2" < "$B" > "$B" 2>/dev/null ) &
    R=$!; sleep 0.3
    t0=$(now)
    ( cd "$W/src" && timeout "$LIMIT" sh -c "$3" < "$A" > "$A" 2>/dev/null )
    t1=$(now)
    kill $R 2>/dev/null; wait $R 2>/dev/null
    T=$(echo "$t1 - $t0" | bc)
    printf "%-28s %8.1f s  ratio %.3f  %s\n" "$1" "$T" "$(echo "$T / $RAW" | bc -l)" "$(check "$4")"
}

run "zmodem  lrzsz sz -> rz"  "rz -b -y" "sz -b f.bin" f.bin
run "zmodem  ours -> rz"      "rz -b -y" "$TOOL send --protocol zmodem --device $A --speed $BAUD f.bin" f.bin
run "ymodem  lrzsz sb -k -> rb" "rb -b -y" "sb -k -b f.bin" f.bin
run "ymodem  ours -> rb"      "rb -b -y" "$TOOL send --protocol ymodem --device $A --speed $BAUD f.bin" f.bin
run "xmodem-1k lrzsz sx -k -> rx" "rx -b -c f.bin" "sx -k -b f.bin" f.bin
run "xmodem-1k ours -> rx"    "rx -b -c f.bin" "$TOOL send --protocol xmodem-1k --device $A --speed $BAUD f.bin" f.bin
run "zmodem  sz -> ours"      "$TOOL receive --protocol zmodem --device $B --speed $BAUD --dir ." "sz -b f.bin" f.bin
run "ymodem  sb -k -> ours"   "$TOOL receive --protocol ymodem --device $B --speed $BAUD --dir ." "sb -k -b f.bin" f.bin
