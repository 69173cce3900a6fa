# What both of bench/testbed's table rows read: the router's uplink byte trace and ping's lines.
import re


# The interface counts a segmentation-offload packet once, with one set of headers for all of
# its segments (the shaper charges each segment's), so the payload is the bytes less one
# Ethernet, IP and TCP header (14 + 20 + 32 with time stamps) per packet the interface counted;
# taking 1448/1514 of the bytes read 1-2 % low where the senders' packets held several segments.
def payload_of(sent, packets):
    return sent - 66 * packets


# "<time> <bytes> <packets>" lines of the router's uplink counter, as (time, payload bytes).
def read_trace(path):
    trace = []
    for line in open(path):
        parts = line.split()
        try:
            trace.append((float(parts[0]), payload_of(float(parts[1]), float(parts[2]))))
        except (IndexError, ValueError):
            pass
    return trace


# The payload sent by time t, between the two counter readings around it.
def sent_at(trace, t):
    for (t0, b0), (t1, b1) in zip(trace, trace[1:]):
        if t0 <= t <= t1 and t1 > t0:
            return b0 + (b1 - b0) * (t - t0) / (t1 - t0)
    return None


# Time-stamped ping lines as (time, round trip ms).
def read_pings(path):
    pings = []
    for line in open(path):
        m = re.match(r"\[([0-9.]+)\].*time=([0-9.]+) ms", line)
        if m:
            pings.append((float(m.group(1)), float(m.group(2))))
    return pings


# The mean round trip of the pings inside a phase's window; none without a window or a ping.
def ping_mean(pings, windows, phase):
    if phase not in windows:
        return None
    start, end = windows[phase]
    values = [v for t, v in pings if start <= t <= end]
    return sum(values) / len(values) if values else None


# A figure the bed passed as text; none where a tool gave none ("-", "failed").
def num(text):
    try:
        return float(text)
    except ValueError:
        return None


# The grade of a latency rise in ms, with the application's limits (each inclusive).
def grade(increase):
    for label, limit in (("A+", 5), ("A", 30), ("B", 60), ("C", 200), ("D", 400)):
        if increase <= limit:
            return label
    return "F"


def fmt(value, digits=1):
    return "-" if value is None else f"{value:.{digits}f}"


def mark(ok):
    return "-" if ok is None else ("yes" if ok else "no")
