#!/usr/bin/env python3
"""A second speed-test worker for the test bed, written apart from tools/dev_worker.

It answers what the connection test asks of a worker, and nothing more:
  GET|HEAD /__down?bytes=N   N zero bytes (HEAD: the head only)
  POST /__up                 the body (Content-Length or chunked) read and dropped; replies
                             {"bytes": N}
  GET /__geo                 {} (the test reads what it finds and needs nothing)
  GET /__ws (upgrade)        a WebSocket that answers each text message with the text "pong"
                             and each ping with a pong
A process per connection, as a plain forking server, with blocking sockets and default socket
options: no pacing, no tuning, nothing shared between connections, so a probe's connection
answers as soon as its request comes in, whatever the transfers do. In one process the pongs
waited for the download writes: behind them on a single event loop (20 ms and more at
240 Mbit/s), and behind the interpreter's lock with a thread per connection. The bed runs the same cases against it and
against the development worker, so that no figure rests on how our own worker paces its sends or
answers its probes.
"""
import argparse
import base64
import hashlib
import json
import os
import signal
import socket
import struct
import urllib.parse

MOST_DOWNLOAD_BYTES = 1_000_000_000
MOST_HEAD_BYTES = 16 * 1024
MOST_UPLOAD_BYTES = 4_000_000_000
CHUNK = bytes(256 * 1024)
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def head(status, reason, length, content_type=b"application/octet-stream", extra=b""):
    return (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
            b"Cache-Control: no-store\r\n%s\r\n" % (status, reason, content_type, length, extra))


def small(out, status, reason, body, content_type=b"text/plain; charset=utf-8", send_body=True):
    out.sendall(head(status, reason, len(body), content_type) + (body if send_body else b""))


class Reader:
    """Buffered reads from a blocking socket."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = bytearray()

    def _fill(self):
        got = self.connection.recv(1 << 20)
        if not got:
            raise ConnectionError("closed")
        self.buffer += got

    def until(self, end, most):
        while True:
            at = self.buffer.find(end)
            if at >= 0:
                line = bytes(self.buffer[:at + len(end)])
                del self.buffer[:at + len(end)]
                return line
            if len(self.buffer) > most:
                raise ValueError("too long")
            self._fill()

    def exactly(self, count):
        while len(self.buffer) < count:
            self._fill()
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def skip(self, count):
        taken = min(count, len(self.buffer))
        del self.buffer[:taken]
        count -= taken
        scratch = bytearray(1 << 20)
        while count > 0:
            got = self.connection.recv_into(scratch, min(count, len(scratch)))
            if not got:
                raise ConnectionError("body cut short")
            count -= got


def read_head(reader):
    lines = reader.until(b"\r\n\r\n", MOST_HEAD_BYTES).decode("latin-1").split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, version, headers


def drop_body(reader, headers):
    """Reads and drops a request body; returns its length in bytes."""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        total = 0
        while True:
            size = int(reader.until(b"\r\n", 1024).split(b";")[0].strip(), 16)
            if size == 0:
                while reader.until(b"\r\n", 1024) != b"\r\n":
                    pass
                return total
            total += size
            if total > MOST_UPLOAD_BYTES:
                raise ValueError("body too large")
            reader.skip(size + 2)
    length = int(headers.get("content-length", "0"))
    if length < 0 or length > MOST_UPLOAD_BYTES:
        raise ValueError("bad length")
    reader.skip(length)
    return length


def serve_download(out, count, head_only):
    out.sendall(head(200, b"OK", count))
    if head_only:
        return
    view = memoryview(CHUNK)
    left = count
    while left > 0:
        piece = min(left, len(CHUNK))
        out.sendall(view[:piece])
        left -= piece


def ws_frame(opcode, payload):
    if len(payload) < 126:
        return bytes([0x80 | opcode, len(payload)]) + payload
    if len(payload) < 65536:
        return bytes([0x80 | opcode, 126]) + struct.pack("!H", len(payload)) + payload
    return bytes([0x80 | opcode, 127]) + struct.pack("!Q", len(payload)) + payload


def serve_web_socket(reader, out, key):
    accept = base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest())
    out.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    out.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        first, second = reader.exactly(2)
        opcode = first & 0x0F
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", reader.exactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", reader.exactly(8))
        if length > 65536:
            return
        mask = reader.exactly(4) if second & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(reader.exactly(length)))
        if opcode == 0x1:
            out.sendall(ws_frame(0x1, b"pong"))
        elif opcode == 0x9:
            out.sendall(ws_frame(0xA, payload))
        elif opcode == 0x8:
            out.sendall(ws_frame(0x8, payload[:2]))
            return


def serve(connection):
    reader = Reader(connection)
    try:
        while True:
            method, target, version, headers = read_head(reader)
            url = urllib.parse.urlsplit(target)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/__ws" and headers.get("upgrade", "").lower() == "websocket":
                serve_web_socket(reader, connection, headers.get("sec-websocket-key", ""))
                return
            if url.path == "/__down" and method in ("GET", "HEAD"):
                try:
                    count = int(query.get("bytes", ["0"])[0])
                except ValueError:
                    count = -1
                if not 0 <= count <= MOST_DOWNLOAD_BYTES:
                    small(connection, 400, b"Bad Request", b"bad bytes\n")
                    continue
                serve_download(connection, count, method == "HEAD")
            elif url.path == "/__up" and method == "POST":
                count = drop_body(reader, headers)
                small(connection, 200, b"OK", json.dumps({"bytes": count}).encode(), b"application/json")
            elif url.path == "/__geo" and method in ("GET", "HEAD"):
                small(connection, 200, b"OK", b"{}", b"application/json", method == "GET")
            else:
                drop_body(reader, headers)
                small(connection, 404, b"Not Found", b"unknown path\n")
    except (ConnectionError, ValueError, OSError):
        pass
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    listener = socket.create_server((args.host, args.port), backlog=128)
    print("listening on %s:%d" % (args.host, args.port), flush=True)
    # Children are reaped by the system.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    while True:
        connection, _ = listener.accept()
        if os.fork() == 0:
            listener.close()
            serve(connection)
            os._exit(0)
        connection.close()


if __name__ == "__main__":
    main()
