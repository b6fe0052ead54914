#!/usr/bin/env python3
"""HTTP server for the request engine's tests (Python standard library only).

Listens on 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. Routes:
  /echo                      JSON of method, path, headers and the body (base64)
  /sink                      reads the body, answers its length and MD5
  /status/<code>             that status; ?challenge=<text> adds WWW-Authenticate / Proxy-Authenticate
  /redirect/<n>?code=<c>     <n> redirects with status <c>, then /echo
  /redirectto?to=<url>&code=<c>  one redirect with status <c> (default 307) to <url>, any origin
  /endless                   200 without a length and a body that never ends
  /endlessheaders            200 and header lines that never end
  /file?size=<n>             <n> deterministic bytes; honours "Range: bytes=N-" unless ?norange=1
  /gzip?size=<n>             the same bytes gzip-compressed, "Content-Encoding: gzip"
  /gzipbomb                  a small gzip body that inflates to 300 MiB
  /slow?delay=<s>&size=<n>   headers at once, the body after <s> seconds
  /stall?size=<n>            headers and half the body, then silence (at most 20 s)
  /requests                  JSON list of the paths requested so far
  /stream?size=<n>           <n> bytes streamed from one repeated 1 MiB block (benchmarks)
  /sink?nohash=1             reads and drops the body, answers its length (benchmarks)
With --cert CERT --key KEY it speaks HTTPS instead (for the certificate checks).
It stops by itself after 15 minutes, so that a crashed test never leaves it running.
"""
import base64
import gzip
import hashlib
import io
import json
import ssl
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LOG = []
LOG_LOCK = threading.Lock()
_BOMB = None


def pattern(size, start=0):
    block = bytes(i % 251 for i in range(251))
    out = io.BytesIO()
    pos = start
    end = start + size
    while pos < end:
        offset = pos % 251
        take = min(251 - offset, end - pos)
        out.write(block[offset:offset + take])
        pos += take
    return out.getvalue()


def bomb():
    global _BOMB
    if _BOMB is None:
        c = zlib.compressobj(9, zlib.DEFLATED, 31)
        chunk = b"\0" * (1 << 20)
        parts = [c.compress(chunk) for _ in range(300)]
        parts.append(c.flush())
        _BOMB = b"".join(parts)
    return _BOMB


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            piece = self.rfile.read(min(length, 1 << 20))
            if not piece:
                break
            chunks.append(piece)
            length -= len(piece)
        return b"".join(chunks)

    def send(self, code, body=b"", headers=None, content_type="application/octet-stream"):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        with LOG_LOCK:
            LOG.append(self.command + " " + self.path)
        parts = [p for p in url.path.split("/") if p]
        route = parts[0] if parts else ""
        if route == "sink" and "nohash" in query:
            left = int(self.headers.get("Content-Length") or 0)
            total = 0
            while left > 0:
                piece = self.rfile.read(min(left, 1 << 20))
                if not piece:
                    break
                total += len(piece)
                left -= len(piece)
            return self.send(200, json.dumps({"length": total}).encode(), content_type="application/json")
        if route == "sink":
            body = self.read_body()
            answer = {"length": len(body), "md5": hashlib.md5(body).hexdigest()}
            return self.send(200, json.dumps(answer).encode(), content_type="application/json")
        body = self.read_body()
        if route == "echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": {k: v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode(),
            }
            return self.send(200, json.dumps(answer).encode(), content_type="application/json; charset=utf-8")
        if route == "requests":
            with LOG_LOCK:
                data = json.dumps(LOG).encode()
            return self.send(200, data, content_type="application/json")
        if route == "status":
            code = int(parts[1])
            headers = {}
            if "challenge" in query:
                headers["Proxy-Authenticate" if code == 407 else "WWW-Authenticate"] = query["challenge"]
            return self.send(code, ("status %d" % code).encode(), headers, "text/plain")
        if route == "redirect":
            left = int(parts[1])
            code = int(query.get("code", "302"))
            target = "/redirect/%d?code=%d" % (left - 1, code) if left > 1 else "/echo?redirected=1"
            return self.send(code, b"moved", {"Location": target}, "text/plain")
        if route == "redirectto":
            return self.send(int(query.get("code", "307")), b"moved", {"Location": query["to"]}, "text/plain")
        if route == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = pattern(1 << 16)
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                return
        if route == "endlessheaders":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Fill: " + b"a" * 1000 + b"\r\n"
            try:
                while True:
                    self.wfile.write(line)
            except OSError:
                return
        size = int(query.get("size", "1000"))
        if route == "file":
            start = 0
            rng = self.headers.get("Range")
            if rng and rng.startswith("bytes=") and "norange" not in query:
                start = int(rng[6:].split("-")[0])
                if start < size:
                    return self.send(206, pattern(size - start, start),
                                     {"Content-Range": "bytes %d-%d/%d" % (start, size - 1, size)})
            return self.send(200, pattern(size))
        if route == "stream":
            block = pattern(1 << 20)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            while left > 0:
                piece = block if left >= len(block) else block[:left]
                self.wfile.write(piece)
                left -= len(piece)
            return
        if route == "gzip":
            return self.send(200, gzip.compress(pattern(size)), {"Content-Encoding": "gzip"})
        if route == "gzipbomb":
            return self.send(200, bomb(), {"Content-Encoding": "gzip"})
        if route == "slow":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            time.sleep(float(query.get("delay", "1")))
            self.wfile.write(pattern(size))
            return
        if route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(pattern(size // 2))
            self.wfile.flush()
            time.sleep(20)
            self.close_connection = True
            return
        return self.send(404, b"no such route", content_type="text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are what some tests cause on purpose


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if "--cert" in sys.argv:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[sys.argv.index("--cert") + 1], sys.argv[sys.argv.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Timer(15 * 60, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
