#!/bin/bash
# Transfers through a terminal server on the network beside the same
# transfer on a direct line of the same rate, at added round trips.
#   tools/bench/net_latency_bench.sh BUILD_DIR [BAUD] [KIB] [RTTS_MS]
# The line is the shared paced UART (uartsim.py); the peer (rz, gkermit)
# sits at its far end. Direct: nvx-transfer on the near end. Network:
# ser2net serves the near end as an RFC 2217 port, delay_relay.py adds the
# round trip, and nvx-transfer gives rfc2217://. Prints seconds per run and
# the ratio to the direct run. UPDATER=1 also times whole updates of the
# simulated Helion (paced at 9600 bit/s, sample packages) on its own
# pseudo-terminal and through ser2net and the relay. Not a test: nothing
# is asserted. TRANSFERS=0 leaves the transfers out.
set -u
BUILD=${1:?build dir}; BAUD=${2:-115200}; KIB=${3:-128}; RTTS=${4:-0 20 100}
UART=${NVX_UARTSIM:-/work/shared/tools/uartsim.py}
HERE="$(cd "$(dirname "$0")" && pwd)"
TOOL="$(cd "$BUILD" && pwd)/nvx-transfer"
W=$(mktemp -d /tmp/nvx-netbench-XXXXXX)
PIDS=()
stop() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; PIDS=(); }
trap 'stop; rm -rf "$W"' EXIT
mkdir -p "$W/src"
head -c $((KIB * 1024)) /dev/urandom > "$W/src/f.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }

# A fresh paced line with the peer at its far end; A is the near end.
line() {  # peer command
    rm -rf "$W/dst"; mkdir -p "$W/dst"
    python3 "$UART" "$BAUD" > "$W/devs" & PIDS+=($!)
    for _ in $(seq 100); do [ -s "$W/devs" ] && break; sleep 0.05; done
    read -r A B < "$W/devs"
    (cd "$W/dst" && exec timeout 600 $1 < "$B" > "$B" 2>/dev/null) & PIDS+=($!)
    sleep 0.3
}
server() {  # rtt [device [baud]]: ser2net on it (A), the relay in front; sets ADDR
    local p q; p=$(free_port); q=$(free_port)
    printf 'connection: &c\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,%sn81,local\n  options:\n    kickolduser: true\n' \
        "$p" "${2:-$A}" "${3:-$BAUD}" > "$W/s2n.yaml"
    ser2net -n -u -c "$W/s2n.yaml" -P "$W/s2n.pid" 2>/dev/null & PIDS+=($!)
    local hex; hex=$(printf '%04X' "$p")
    for _ in $(seq 200); do grep -q ":$hex 00000000:0000 0A" /proc/net/tcp && break; sleep 0.05; done
    python3 "$HERE/delay_relay.py" "$q" "$p" "$1" > "$W/relay" & PIDS+=($!)
    for _ in $(seq 100); do [ -s "$W/relay" ] && break; sleep 0.05; done
    sleep 0.3
    ADDR="rfc2217://127.0.0.1:$q"
}
run() {  # protocol device -> seconds, or FAIL
    local t0 t1
    t0=$(now)
    if timeout 600 "$TOOL" send --protocol "$1" --device "$2" --speed "$BAUD" "$W/src/f.bin" 2>"$W/err" &&
        cmp -s "$W/src/f.bin" "$W/dst/f.bin"; then
        t1=$(now); echo "$t1 - $t0" | bc
    else
        echo FAIL
        tr '\r' '\n' < "$W/err" | tail -2 >&2
    fi
}

printf '%s KiB at %s bit/s; load: %s\n' "$KIB" "$BAUD" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-10s %10s %8s\n' protocol line seconds ratio
[ "${TRANSFERS:-1}" = 1 ] && for proto in zmodem kermit; do
    case $proto in zmodem) PEER="rz -b -y" ;; kermit) PEER="gkermit -q -r -i" ;; esac
    line "$PEER"; DIRECT=$(run $proto "$A"); stop
    printf '%-8s %-10s %10.2f %8s\n' $proto direct "$DIRECT" 1.00
    for rtt in $RTTS; do
        line "$PEER"; server "$rtt"; T=$(run $proto "$ADDR"); stop
        if [ "$T" = FAIL ]; then R=-; T=0; else R=$(echo "scale=2; $T / $DIRECT" | bc); fi
        printf '%-8s %-10s %10.2f %8s\n' $proto "+${rtt}ms" "$T" "$R"
    done
done

[ "${UPDATER:-0}" = 1 ] || exit 0
export NVX_CONFIG_DIR="$W/config" NVX_DRIVE_C="$W/drive_c" XDG_STATE_HOME="$W/state"
mkdir -p "$NVX_CONFIG_DIR"
"$BUILD/nvx-make-packages" "$NVX_DRIVE_C/Program Files/Norvane/NVX" --quiet
update() {  # device -> seconds, or FAIL
    local t0 t1
    t0=$(now)
    if timeout 900 "$BUILD/nvx-updater" --device "$1" --model helion --yes >/dev/null 2>"$W/err"; then
        t1=$(now); echo "$t1 - $t0" | bc
    else
        echo FAIL; tail -2 "$W/err" >&2
    fi
}
cycler() {
    rm -f "$W/sim.out" "$W/sim.state"
    "$BUILD/nvx-cycler-sim" --model helion --baud 9600 --state "$W/sim.state" > "$W/sim.out" 2>/dev/null & PIDS+=($!)
    for _ in $(seq 100); do [ -s "$W/sim.out" ] && break; sleep 0.05; done
    SIM=$(head -n 1 "$W/sim.out")
}
printf '%-8s %-10s %10s %8s\n' updater line seconds ratio
cycler; DIRECT=$(update "$SIM"); stop
printf '%-8s %-10s %10.2f %8s\n' helion direct "$DIRECT" 1.00
for rtt in $RTTS; do
    cycler; server "$rtt" "$SIM" 9600; T=$(update "$ADDR"); stop
    if [ "$T" = FAIL ]; then R=-; T=0; else R=$(echo "scale=2; $T / $DIRECT" | bc); fi
    printf '%-8s %-10s %10.2f %8s\n' helion "+${rtt}ms" "$T" "$R"
done
