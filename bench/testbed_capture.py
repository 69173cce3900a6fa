#!/usr/bin/env python3
"""The probe's samples against the same pings' round trips on the wire.

usage: testbed_capture.py CAPTURE.pcap BENCH.err WORKER_PORT

CAPTURE.pcap is what tcpdump recorded on the client's interface during one connection test (the
bed keeps only short segments); BENCH.err is the bench driver's standard error, whose
"[time] sample of PHASE X ms" lines are the probe's samples as the test took them. On the wire a
ping is the client's masked text frame "ping" (81 84 + mask + 4 bytes) and its answer the
worker's text frame "pong" (81 04 "pong"), matched first in, first out per connection, as the
probe matches them. Both ends are stamped by the kernel as the packet passes the client's
interface, so the difference is the round trip the line gave; what a sample holds beyond it
was spent on this machine (the reply waiting to be read, or the request waiting to leave).

Prints, per phase, the samples' and the wire's median and mean, the samples whose local part
was over 3 ms, with their wire round trip beside them, and the samples whose ping was lost on
the wire and resent (ICMP beside the test loses such a packet; it reads no round trip for it).
"""
import re
import statistics
import struct
import sys

PING = re.compile(rb"\x81\x84....", re.S)
PONG = b"\x81\x04pong"


def packets(path):
    """(time, source port, destination port, payload) of each TCP segment in a pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        endian = "<"
    else:
        endian = ">"
        magic = struct.unpack(">I", data[:4])[0]
    nano = magic == 0xA1B23C4D
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    at = 24
    while at + 16 <= len(data):
        seconds, fraction, caught, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + caught]
        at += 16 + caught
        stamp = seconds + fraction / (1e9 if nano else 1e6)
        if linktype == 1:  # Ethernet
            if len(frame) < 14 or frame[12:14] != b"\x08\x00":
                continue
            ip = frame[14:]
        elif linktype == 113:  # Linux cooked
            ip = frame[16:]
        else:
            ip = frame
        if len(ip) < 20 or ip[9] != 6:
            continue
        header = (ip[0] & 0x0F) * 4
        tcp = ip[header:]
        if len(tcp) < 20:
            continue
        source, destination = struct.unpack("!HH", tcp[:4])
        offset = (tcp[12] >> 4) * 4
        yield stamp, source, destination, tcp[offset:]


def wire_pings(path, port):
    """(send time, reply time, client port, resent) of each answered ping on the wire. A frame
    seen again (its mask is random, so the same bytes on the same connection) is a resend: the
    ping counts from its first send, as the probe counts it."""
    waiting = {}
    seen = {}
    done = []
    for stamp, source, destination, payload in packets(path):
        if destination == port:
            for match in PING.finditer(payload):
                key = (source, match.group())
                if key in seen:
                    seen[key][1] = True
                    continue
                entry = [stamp, False]
                seen[key] = entry
                waiting.setdefault(source, []).append(entry)
        elif source == port:
            for _ in range(payload.count(PONG)):
                queue = waiting.get(destination)
                if queue:
                    sent, resent = queue.pop(0)
                    done.append((sent, stamp, destination, resent))
    return sorted(done)


def samples(path):
    line = re.compile(r"^\[([0-9.]+)\] sample of (\S+(?: \S+)*?) ([0-9.]+) ms$")
    found = []
    with open(path, errors="replace") as f:
        for text in f:
            match = line.match(text.strip())
            if match:
                found.append((float(match.group(1)), match.group(2), float(match.group(3))))
    return found


def main():
    capture, err, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    wire = wire_pings(capture, port)
    by_phase = {}
    used = set()
    for printed, phase, value in samples(err):
        # The ping left about when the sample says it did (printed - value) and was answered
        # before it was printed: the nearest such ping on the wire not yet matched.
        sent = printed - value / 1000
        best = None
        for index, (out, back, _, _) in enumerate(wire):
            if index in used or back > printed + 0.002:
                continue
            if best is None or abs(out - sent) < abs(wire[best][0] - sent):
                best = index
        if best is None or abs(wire[best][0] - sent) > 0.5:
            by_phase.setdefault(phase, []).append((value, None, printed, False))
            continue
        used.add(best)
        out, back, _, resent = wire[best]
        by_phase.setdefault(phase, []).append((value, (back - out) * 1000, printed - back, resent))
    print("capture: %d answered pings on the wire" % len(wire))
    for phase, rows in by_phase.items():
        values = [r[0] for r in rows]
        wires = [r[1] for r in rows if r[1] is not None]
        local = [(r[0], r[1], r[2]) for r in rows if r[1] is not None and r[0] - r[1] > 3]
        resent = [r[0] for r in rows if r[3]]
        print("capture: %-16s %3d samples  sample median %.2f mean %.2f ms  wire median %s mean %s ms"
              "  local over 3 ms: %d  resent on the wire: %s" % (
                  phase, len(values), statistics.median(values), statistics.mean(values),
                  "%.2f" % statistics.median(wires) if wires else "-",
                  "%.2f" % statistics.mean(wires) if wires else "-", len(local),
                  ", ".join("%.1f ms" % v for v in resent) or "none"))
        for value, on_wire, after in local[:8]:
            print("capture:   sample %.1f ms, wire %.1f ms, printed %.1f ms after the reply came in"
                  % (value, on_wire, after * 1000))


if __name__ == "__main__":
    main()
