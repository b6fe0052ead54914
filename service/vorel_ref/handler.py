"""The HTTP request handler: routing, bearer-token checks, fault injection and answer writing
(JSON with optional gzip, streamed bodies, dropped or corrupted bodies when a fault says so).
The routes themselves live in api.py, authroutes.py, website.py and admin.py.
Thread: one handler per connection, on that connection's own thread.
"""

import gzip
import ipaddress
import json
import socket
import sys
import time
import traceback
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, urlsplit

from . import admin, api, authroutes, website
from .httpio import BodyError, body_chunks

ERR_UNAUTHORIZED = 10401
ERR_NOT_FOUND = 10404
ERR_METHOD = 10405
DRAIN_LIMIT = 256 * 1024 * 1024

ROUTES = {
    "/auth/0/token": {"POST": authroutes.token},
    "/auth/0/auth": {"GET": authroutes.auth_page, "POST": authroutes.auth_submit},
    "/auth/0/app_update": {"GET": api.app_update},
    "/api/0/extended_list": {"GET": api.extended_list},
    "/api/0/commit_actions": {"POST": api.commit_actions},
    "/api/0/website_login": {"GET": api.website_login},
    "/upload/0/optimized_upload": {"POST": api.optimized_upload},
    "/": {"GET": website.home},
    "/login": {"POST": website.login},
    "/logout": {"POST": website.logout},
    "/website/enter": {"GET": website.enter},
    "/register/reg": {"GET": website.register_page, "POST": website.register},
    "/card": {"GET": website.card},
    "/download/linux": {"GET": website.download_page},
}


def parse_query(text):
    """Query parameters, percent-decoded as UTF-8. A "+" stays a plus sign: clients that build
    queries with Qt leave it unencoded, and e-mail addresses and file names may hold one."""
    params = {}
    for piece in text.split("&"):
        if piece:
            key, _, value = piece.partition("=")
            params.setdefault(unquote(key, errors="replace"), []).append(unquote(value, errors="replace"))
    return params


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes; with Nagle's algorithm and the client's delayed
    # ACK every answer on a reused connection would wait ~40 ms for the body.
    disable_nagle_algorithm = True
    server_version = "VorelService/1.0"
    timeout = 300

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    @property
    def app(self):
        return self.server.app

    def _dispatch(self, method):
        has_body = ("Content-Length" in self.headers and self.headers["Content-Length"].strip() != "0") \
            or "chunked" in self.headers.get("Transfer-Encoding", "").lower()
        self.body_consumed = not has_body
        self.body_started = False
        self.method = method
        self.fault = None
        self.expire_token_fault = False
        self.headers_sent = False
        url = urlsplit(self.path)
        self.route = url.path
        self.query = parse_query(url.query)
        try:
            if not self.route.startswith("/_admin/"):
                self.app.note_request(method, self.route)
            if self.route.startswith("/_admin/"):
                if not self._from_loopback():
                    self.send_json(403, {"status": "error", "message": "admin routes are loopback only"})
                else:
                    admin.handle(self)
            elif not self._apply_faults():
                self._route()
        except BodyError as error:
            self.close_connection = True
            if not self.headers_sent:
                self.send_json(error.status, {"status": "error", "errorNumber": 10400,
                                              "message": str(error)})
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            self.close_connection = True
        except Exception:  # a bug must cost one request, never the server
            traceback.print_exc(file=sys.stderr)
            self.close_connection = True
            if not self.headers_sent:
                self.send_json(500, {"status": "error", "errorNumber": 10500,
                                     "message": "internal error"})
        finally:
            if not self.body_consumed:
                self.close_connection = True

    def _route(self):
        if self.route.startswith("/dl/"):
            if self.method not in ("GET", "HEAD"):
                return self._method_not_allowed(["GET", "HEAD"])
            return api.download(self, self.route[len("/dl/"):])
        methods = ROUTES.get(self.route)
        if methods is None:
            return self.send_json(404, {"status": "error", "errorNumber": ERR_NOT_FOUND,
                                        "message": "no such route"})
        function = methods.get("GET" if self.method == "HEAD" else self.method)
        if function is None:
            return self._method_not_allowed(sorted(methods))
        function(self)

    def _method_not_allowed(self, allowed):
        self.send_json(405, {"status": "error", "errorNumber": ERR_METHOD, "message": "method not allowed"},
                       {"Allow": ", ".join(allowed)})

    def _from_loopback(self):
        try:
            return ipaddress.ip_address(self.client_address[0]).is_loopback
        except ValueError:
            return False

    def _apply_faults(self):
        """Runs the fault rules that fire; True when one of them already answered."""
        for rule in self.app.faults.fire(self.method, self.route):
            kind = rule["kind"]
            if kind == "delay":
                time.sleep(rule["seconds"])
            elif kind == "expire_token":
                self.expire_token_fault = True
            elif kind == "status":
                body = rule["body"]
                if body is None:
                    self.send_json(rule["status"], {"status": "error", "errorNumber": rule["errorNumber"],
                                                    "message": "injected fault"})
                else:
                    self.send_bytes(rule["status"], body.encode(), "application/json; charset=utf-8")
                return True
            elif kind == "redirect":
                self.send_bytes(rule["status"], b"moved", "text/plain", {"Location": rule["location"]})
                return True
            elif kind == "endless":
                self._send_endless(rule["status"])
                return True
            elif kind == "drop" and rule["before"]:
                self._drop_connection()  # the request is lost: no answer at all
                return True
            elif self.fault is None:
                self.fault = rule
        return False

    # Query and authorization

    def param(self, name):
        values = self.query.get(name)
        return values[-1] if values else None

    def require_user(self):
        """The signed-in account's id, or None after answering 401."""
        scheme, _, token = self.headers.get("Authorization", "").partition(" ")
        token = token.strip()
        if scheme.lower() == "bearer" and token and self.expire_token_fault:
            self.app.store.expire_token(token)
        row = self.app.store.token("access", token) if scheme.lower() == "bearer" else None
        if row is None:
            self.send_json(401, {"status": "error", "errorNumber": ERR_UNAUTHORIZED,
                                 "message": "missing, unknown or expired access token"},
                           {"WWW-Authenticate": 'Bearer realm="Vorel", error="invalid_token"'})
            return None
        return row["user_id"]

    # Answers

    def send_json(self, status, obj, headers=None):
        body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "replace")
        self.send_bytes(status, body, "application/json; charset=utf-8", headers, compressible=True)

    def send_bytes(self, status, body, content_type, headers=None, compressible=False):
        headers = dict(headers or {})
        if compressible and len(body) >= 1024 and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        headers["Content-Type"] = content_type
        self.start_answer(status, len(body), headers)
        self.write_body([body], len(body))

    def start_answer(self, status, length, headers):
        if not self.body_consumed and not self.body_started:
            self._drain_body()
        if self.fault and self.fault["kind"] == "pad" and 200 <= status < 300:
            length += self.fault["extra_bytes"]
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(length))
        if not self.body_consumed:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.headers_sent = True

    def _drain_body(self):
        """Reads an unread request body before an early answer (401, refused route, injected
        status): a client still sending it would otherwise see a reset instead of the answer."""
        try:
            for _ in body_chunks(self, DRAIN_LIMIT):
                pass
        except (BodyError, OSError):
            pass

    def write_body(self, chunks, total):
        """Writes the answer body, dropping or corrupting it when a fault rule fired."""
        if self.method == "HEAD":
            return
        limit = corrupt_at = None
        if self.fault and self.fault["kind"] == "drop":
            after = self.fault["after_bytes"]
            limit = max(0, min(int(after) if after is not None else total // 2, total - 1))
        elif self.fault and self.fault["kind"] == "corrupt" and total > 0:
            corrupt_at = total // 2
        sent = 0
        for chunk in chunks:
            if corrupt_at is not None and sent <= corrupt_at < sent + len(chunk):
                chunk = bytearray(chunk)
                chunk[corrupt_at - sent] ^= 0xFF
                chunk = bytes(chunk)
            if limit is not None and sent + len(chunk) >= limit:
                self.wfile.write(chunk[:limit - sent])
                return self._drop_connection()
            self.wfile.write(chunk)
            sent += len(chunk)
        if limit is not None:
            self._drop_connection()
        elif self.fault and self.fault["kind"] == "pad":
            self._write_filler(self.fault["extra_bytes"])

    def _write_filler(self, count):
        block = bytes(range(256)) * 256
        while count > 0:
            piece = block[:min(count, len(block))]
            self.wfile.write(piece)
            count -= len(piece)

    def _send_endless(self, status):
        """An answer without a length whose body goes on until the client hangs up."""
        if not self.body_consumed:
            self._drain_body()
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.headers_sent = True
        if self.method == "HEAD":
            return
        block = b"{" * (1 << 16)  # never JSON, never the end of anything
        while True:
            self.wfile.write(block)

    def _drop_connection(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_response(self, code, message=None):
        # Malformed request lines are answered before any route is known.
        route = getattr(self, "route", None) or "(malformed request)"
        if not route.startswith("/_admin/"):
            route = "/dl/*" if route.startswith("/dl/") else route
            self.app.count_answer("%s %s" % (self.command or "-", route), code)
        super().send_response(code, message)

    def log_request(self, code="-", size="-"):
        if not self.app.quiet:
            sys.stderr.write("%s %s %s %s\n" % (self.log_date_time_string(), self.command,
                                                urlsplit(self.path).path, code))

    def log_message(self, fmt, *args):
        if not self.app.quiet:
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))
