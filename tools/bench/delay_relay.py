#!/usr/bin/env python3
"""A TCP relay that adds a round trip: delay_relay.py LISTEN_PORT TARGET_PORT RTT_MS
Listens on 127.0.0.1:LISTEN_PORT; each connection is passed to
127.0.0.1:TARGET_PORT, every piece held RTT_MS/2 in each direction (order
kept, pipelined: a delay, not a slower line). Nagle's delay is off on both
sides. Runs until killed."""
import socket, sys, threading, time, queue

listen_port, target_port, rtt = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
one_way = rtt / 2000.0


def pump(src, dst):
    q = queue.Queue()

    def writer():
        while True:
            item = q.get()
            if item is None:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            at, data = item
            d = at - time.monotonic()
            if d > 0:
                time.sleep(d)
            try:
                dst.sendall(data)
            except OSError:
                return

    threading.Thread(target=writer, daemon=True).start()
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        if not data:
            q.put(None)
            return
        q.put((time.monotonic() + one_way, data))


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(4)
print(listen_port, flush=True)
while True:
    a, _ = server.accept()
    b = None
    for _ in range(100):  # the server may still be starting
        try:
            b = socket.create_connection(("127.0.0.1", target_port))
            break
        except OSError:
            time.sleep(0.05)
    if b is None:
        a.close()
        continue
    for s in (a, b):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=pump, args=(a, b), daemon=True).start()
    threading.Thread(target=pump, args=(b, a), daemon=True).start()
