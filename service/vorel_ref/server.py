"""The service as a whole: its configuration and state (`App`), the threaded HTTP(S) server,
the demo content, and the command line.
Threads: the main thread accepts connections; each connection is served on its own thread
(the TLS handshake included, so a slow client never holds up the others).
"""

import argparse
import collections
import os
import random
import signal
import ssl
import sys
import threading
import time
from http.server import ThreadingHTTPServer

from .blobs import BlobStore
from .commit import CommitProcessor
from .faults import Faults
from .handler import ServiceHandler
from .store import Store

CLIENT_ID = "d4a81e6c0b9f27e35c1d8a04f6b2e97c"
CLIENT_SECRET = "3f9c1a7e5d2b48c0a6e1f4d9b2c7053e"


class App:
    def __init__(self, data_dir, base_url, host_list, token_lifetime=3600, quiet=False,
                 app_version="1.0.0", app_link=None):
        self.store = Store(data_dir)
        self.blobs = BlobStore(data_dir)
        self.faults = Faults()
        self.committer = CommitProcessor(self.store, self.blobs)
        self.base_url = base_url
        self.host_list = host_list
        self.token_lifetime = token_lifetime
        self.quiet = quiet
        self.client_id = CLIENT_ID
        self.client_secret = CLIENT_SECRET
        self._release_lock = threading.Lock()
        self._stats_lock = threading.Lock()
        self._stats = {}
        # Every request as it arrives (answered or not), for tests that check when a client
        # asks again; bounded, the oldest go first.
        self._requests = collections.deque(maxlen=50000)
        self._release = (app_version, app_link or base_url + "/download/linux")

    def count_answer(self, route, status):
        with self._stats_lock:
            per_status = self._stats.setdefault(route, {})
            per_status[str(status)] = per_status.get(str(status), 0) + 1

    def note_request(self, method, path):
        with self._stats_lock:
            self._requests.append({"t": time.monotonic(), "method": method, "path": path})

    def requests(self, reset=False):
        """The requests noted so far, oldest first; "t" is seconds on a monotonic clock."""
        with self._stats_lock:
            noted = list(self._requests)
            if reset:
                self._requests.clear()
            return noted

    def stats(self, reset=False):
        """Answers given per "METHOD /route" and status, for tests that count requests."""
        with self._stats_lock:
            snapshot = {route: dict(counts) for route, counts in self._stats.items()}
            if reset:
                self._stats.clear()
            return snapshot

    def app_release(self):
        with self._release_lock:
            return self._release

    def set_app_release(self, version, link):
        with self._release_lock:
            self._release = (version, link)


class VorelServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, app, ssl_context=None):
        self.app = app
        self.ssl_context = ssl_context
        super().__init__(address, ServiceHandler)

    def finish_request(self, request, client_address):
        if self.ssl_context is None:
            return super().finish_request(request, client_address)
        try:
            request.settimeout(30)
            secure = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(secure, client_address, self)
        finally:
            secure.close()


DEMO_TEXT = (b"Welcome to Vorel.\n\nThis folder is kept in sync with the demo account of the "
             b"reference service.\n")


def seed_demo(app, email):
    """Gives a fresh demo account a few folders and files: an empty file, two files with the
    same content and one larger than 4 MB (two blocks). Does nothing once the tree has items."""
    user = app.store.user_by_email(email)
    if user is None or app.store.live_entries(user["id"]):
        return
    large = random.Random(20121212).randbytes(5 * 1024 * 1024 + 123)
    notes = b"Shopping list\n- bread\n- coffee\n"
    files = [("/Welcome.txt", DEMO_TEXT), ("/Documents/Notes.txt", notes),
             ("/Documents/Empty.txt", b""), ("/Backup/Notes copy.txt", notes),
             ("/Videos/Sample.bin", large)]
    with app.store.batch(user["id"]) as batch:
        batch.put("/Photos", True)
        for path, data in files:
            gcid, _, size = app.blobs.put_bytes(data)
            batch.put(path, False, size, gcid)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Vorel reference service")
    parser.add_argument("--port", type=int, required=True, help="TCP port (0 picks a free one)")
    parser.add_argument("--data", required=True, help="directory for the database and contents")
    parser.add_argument("--user", action="append", default=[], metavar="EMAIL:PASSWORD",
                        help="create the account, or reset its password (repeatable)")
    parser.add_argument("--token-lifetime", type=float, default=3600, metavar="S",
                        help="access token lifetime in seconds (default 3600)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--quota", type=int, help="quota in bytes for the --user accounts")
    parser.add_argument("--download-host", action="append", default=[], metavar="TEMPLATE",
                        help="download URL template with __GCID__ (repeatable; default: two "
                             "hosts on this server)")
    parser.add_argument("--app-version", default="1.0.0", help="newest agent version offered")
    parser.add_argument("--app-link", help="download page of the newest version")
    parser.add_argument("--demo", action="store_true",
                        help="give the first --user account demo files when its tree is empty")
    parser.add_argument("--quiet", action="store_true", help="no request log")
    args = parser.parse_args(argv)
    for account in args.user:
        if ":" not in account or not account.split(":", 1)[0]:
            parser.error("--user takes EMAIL:PASSWORD")
    if args.demo and not args.user:
        parser.error("--demo needs a --user account")
    return args


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    # Bind first so that port 0 resolves before the URLs that name it are made.
    try:
        server = VorelServer((args.host, args.port), None, context)
    except OSError as error:
        print("Cannot listen on %s:%d: %s" % (args.host, args.port, error.strerror or error), file=sys.stderr)
        return 1
    port = server.server_address[1]
    scheme = "https" if context else "http"
    public_host = "127.0.0.1" if args.host in ("0.0.0.0", "") else args.host
    base = "%s://%s:%d" % (scheme, public_host, port)
    hosts = args.download_host or [base + "/dl/__GCID__", "%s://localhost:%d/dl/__GCID__" % (scheme, port)]
    server.app = App(os.path.abspath(args.data), base, hosts, args.token_lifetime, args.quiet,
                     args.app_version, args.app_link)
    for account in args.user:
        email, password = account.split(":", 1)
        server.app.store.ensure_user(email, password, args.quota)
    if args.demo:
        seed_demo(server.app, args.user[0].split(":", 1)[0])
    # Stop through the same path as Ctrl-C, so the listening socket and database close cleanly.
    signal.signal(signal.SIGTERM, _interrupt)
    print("Vorel reference service listening on %s" % base, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0
