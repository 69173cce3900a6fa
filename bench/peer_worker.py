#!/usr/bin/env python3
"""The worker the peer engine (@cloudflare/speedtest) measures against on the test bed.

Serves, on one origin so the browser needs no cross-origin rules: the page that runs the engine
("/"), the engine itself ("/engine/speedtest.js"), downloads ("GET /__down?bytes=N": N zero
bytes), uploads ("POST /__up": the body read and dropped) and "POST /__result", where the page
leaves the engine's figures; they are written to the result file. Every download and upload
reply carries the timing field the engine subtracts as server time.
"""
import argparse
import json
import os
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>peer</title>
<script type="module">
import SpeedTest from "/engine/speedtest.js";
// The engine's default measurements without the packet-loss one (it needs a TURN server).
const measurements = [
  { type: "latency", numPackets: 1 },
  { type: "download", bytes: 1e5, count: 1, bypassMinDuration: true },
  { type: "latency", numPackets: 20 },
  { type: "download", bytes: 1e5, count: 9 },
  { type: "download", bytes: 1e6, count: 8 },
  { type: "upload", bytes: 1e5, count: 8 },
  { type: "upload", bytes: 1e6, count: 6 },
  { type: "download", bytes: 1e7, count: 6 },
  { type: "upload", bytes: 1e7, count: 4 },
  { type: "download", bytes: 2.5e7, count: 4 },
  { type: "upload", bytes: 2.5e7, count: 4 },
  { type: "download", bytes: 1e8, count: 3 },
  { type: "upload", bytes: 5e7, count: 3 },
  { type: "download", bytes: 2.5e8, count: 2 },
];
const send = (body) => fetch("/__result", { method: "POST", body: JSON.stringify(body) });
const engine = new SpeedTest({
  autoStart: false,
  downloadApiUrl: location.origin + "/__down",
  uploadApiUrl: location.origin + "/__up",
  measurements,
});
engine.onFinish = (results) => send({
  downloadMbps: results.getDownloadBandwidth() / 1e6,
  uploadMbps: results.getUploadBandwidth() / 1e6,
  idleLatencyMs: results.getUnloadedLatency(),
  loadedLatencyDownMs: results.getDownLoadedLatency(),
  loadedLatencyUpMs: results.getUpLoadedLatency(),
});
engine.onError = (error) => send({ error: String(error) });
engine.play();
</script>
"""

CHUNK = bytes(256 * 1024)
# The longest download the engine asks for is 250 MB; refuse anything far beyond.
MOST_BYTES = 1_000_000_000


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    engine_path = ""
    result_path = ""

    def log_message(self, *args):
        pass

    def _head(self, status, length, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Server-Timing", "cfRequestDuration;dur=0")
        self.end_headers()

    def _small(self, status, body, content_type="text/plain"):
        self._head(status, len(body), content_type)
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/":
            self._small(200, PAGE.encode(), "text/html; charset=utf-8")
        elif url.path == "/engine/speedtest.js":
            with open(self.engine_path, "rb") as engine:
                self._small(200, engine.read(), "text/javascript")
        elif url.path == "/__down":
            query = urllib.parse.parse_qs(url.query)
            try:
                count = int(query.get("bytes", ["0"])[0])
            except ValueError:
                count = -1
            if not 0 <= count <= MOST_BYTES:
                self._small(400, b"bad bytes")
                return
            self._head(200, count)
            while count > 0:
                piece = CHUNK if count >= len(CHUNK) else CHUNK[:count]
                self.wfile.write(piece)
                count -= len(piece)
        else:
            self._small(404, b"not found")

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        left = length
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                break
            left -= len(got)
        return length - left

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/__up":
            self._read_body()
            self._small(200, b"ok")
        elif url.path == "/__result":
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(min(length, 64 * 1024))
            try:
                figures = json.loads(body)
            except ValueError:
                figures = {"error": "the page sent no JSON"}
            temporary = self.result_path + ".tmp"
            with open(temporary, "w") as out:
                json.dump(figures, out)
                out.write("\n")
            os.replace(temporary, self.result_path)
            self._small(200, b"ok")
        else:
            self._read_body()
            self._small(404, b"not found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--result", required=True)
    args = parser.parse_args()
    Handler.engine_path = args.engine
    Handler.result_path = args.result
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
