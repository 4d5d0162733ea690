#!/usr/bin/env python3
"""The shared paced line (uartsim.py) with a count of the bytes it passes.
  counted_line.py UARTSIM COUNTS BAUD [LATENCY_MS]
Runs UARTSIM unchanged (two pseudo-terminal pairs, the relay paced as an 8N1
UART at BAUD), and on SIGTERM writes to COUNTS the bytes delivered to each
end: "to-first N to-second M" (the ends in the order UARTSIM printed them)."""
import os, runpy, signal, sys

uartsim, counts_path = sys.argv[1], sys.argv[2]
sys.argv = [uartsim] + sys.argv[3:]
passed = {}
real_write = os.write
real_openpty = os.openpty
masters = []


def openpty():
    m, s = real_openpty()
    masters.append(m)
    return m, s


def write(fd, data):
    n = real_write(fd, data)
    passed[fd] = passed.get(fd, 0) + n
    return n


def done(*_):
    with open(counts_path, "w") as f:
        f.write("to-first %d to-second %d\n" % tuple(passed.get(m, 0) for m in masters[:2]))
    os._exit(0)


os.openpty = openpty
os.write = write
signal.signal(signal.SIGTERM, done)
runpy.run_path(uartsim, run_name="__main__")
