#!/usr/bin/env python3
"""A second speed-test worker for the test bed, written apart from tools/dev_worker.

It answers what the connection test asks of a worker, and nothing more:
  GET|HEAD /__down?bytes=N   N zero bytes (HEAD: the head only)
  POST /__up                 the body (Content-Length or chunked) read and dropped; replies
                             {"bytes": N}
  GET /__geo                 {} (the test reads what it finds and needs nothing)
  GET /__ws (upgrade)        a WebSocket that answers each text message with the text "pong"
                             and each ping with a pong
Everything runs on one asyncio loop with default socket options: no pacing, no thread of its own
for the probes, no tuning. The bed runs the same cases against it and against the development
worker, so that no figure rests on how our own worker paces its sends or answers its probes.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import struct
import urllib.parse

MOST_DOWNLOAD_BYTES = 1_000_000_000
MOST_HEAD_BYTES = 16 * 1024
MOST_UPLOAD_BYTES = 4_000_000_000
CHUNK = bytes(256 * 1024)
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC11B85"


def head(status, reason, length, content_type=b"application/octet-stream", extra=b""):
    return (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
            b"Cache-Control: no-store\r\n%s\r\n" % (status, reason, content_type, length, extra))


async def small(writer, status, reason, body, content_type=b"text/plain; charset=utf-8", send_body=True):
    writer.write(head(status, reason, len(body), content_type) + (body if send_body else b""))
    await writer.drain()


async def read_head(reader):
    data = await reader.readuntil(b"\r\n\r\n")
    if len(data) > MOST_HEAD_BYTES:
        raise ValueError("head too long")
    lines = data.decode("latin-1").split("\r\n")
    method, target, version = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, version, headers


async def drop_body(reader, headers):
    """Reads and drops a request body; returns its length in bytes."""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        total = 0
        while True:
            size_line = await reader.readuntil(b"\r\n")
            size = int(size_line.split(b";")[0].strip(), 16)
            if size == 0:
                while (await reader.readuntil(b"\r\n")) != b"\r\n":
                    pass
                return total
            total += size
            if total > MOST_UPLOAD_BYTES:
                raise ValueError("body too large")
            await reader.readexactly(size)
            await reader.readexactly(2)
    length = int(headers.get("content-length", "0"))
    if length < 0 or length > MOST_UPLOAD_BYTES:
        raise ValueError("bad length")
    left = length
    while left > 0:
        got = await reader.read(min(left, 1 << 20))
        if not got:
            raise ConnectionError("body cut short")
        left -= len(got)
    return length


async def serve_download(writer, count, head_only):
    writer.write(head(200, b"OK", count))
    if not head_only:
        left = count
        while left > 0:
            piece = CHUNK if left >= len(CHUNK) else CHUNK[:left]
            writer.write(piece)
            left -= len(piece)
            await writer.drain()
    await writer.drain()


def ws_frame(opcode, payload):
    if len(payload) < 126:
        return bytes([0x80 | opcode, len(payload)]) + payload
    if len(payload) < 65536:
        return bytes([0x80 | opcode, 126]) + struct.pack("!H", len(payload)) + payload
    return bytes([0x80 | opcode, 127]) + struct.pack("!Q", len(payload)) + payload


async def serve_web_socket(reader, writer, key):
    accept = base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest())
    writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    await writer.drain()
    while True:
        first, second = await reader.readexactly(2)
        opcode = first & 0x0F
        length = second & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", await reader.readexactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", await reader.readexactly(8))
        if length > 65536:
            return
        mask = await reader.readexactly(4) if second & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(await reader.readexactly(length)))
        if opcode == 0x1:
            writer.write(ws_frame(0x1, b"pong"))
        elif opcode == 0x9:
            writer.write(ws_frame(0xA, payload))
        elif opcode == 0x8:
            writer.write(ws_frame(0x8, payload[:2]))
            await writer.drain()
            return
        await writer.drain()


async def serve(reader, writer):
    try:
        while True:
            try:
                method, target, version, headers = await read_head(reader)
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            url = urllib.parse.urlsplit(target)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/__ws" and headers.get("upgrade", "").lower() == "websocket":
                await serve_web_socket(reader, writer, headers.get("sec-websocket-key", ""))
                return
            if url.path == "/__down" and method in ("GET", "HEAD"):
                try:
                    count = int(query.get("bytes", ["0"])[0])
                except ValueError:
                    count = -1
                if not 0 <= count <= MOST_DOWNLOAD_BYTES:
                    await small(writer, 400, b"Bad Request", b"bad bytes\n")
                    continue
                await serve_download(writer, count, method == "HEAD")
            elif url.path == "/__up" and method == "POST":
                count = await drop_body(reader, headers)
                await small(writer, 200, b"OK", json.dumps({"bytes": count}).encode(), b"application/json")
            elif url.path == "/__geo" and method in ("GET", "HEAD"):
                await small(writer, 200, b"OK", b"{}", b"application/json", method == "GET")
            else:
                await drop_body(reader, headers)
                await small(writer, 404, b"Not Found", b"unknown path\n")
    except (asyncio.IncompleteReadError, ConnectionError, ValueError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    server = await asyncio.start_server(serve, args.host, args.port, limit=MOST_HEAD_BYTES * 2)
    print("listening on %s:%d" % (args.host, args.port), flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
