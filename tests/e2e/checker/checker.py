#!/usr/bin/env python3
"""Randomized two-sided checker: the real `vorel --headless` against the reference service.

Each seed gets a service of its own and an agent in a temporary HOME (its own XDG folders, the
Secret Service of the session when there is one, else the file store). A round applies a list of
operations to both sides of a small namespace, so that they collide: local creates, edits in place
and by atomic replace, deletes, moves and renames of files and folders; creates, edits and deletes
on the service (admin routes); kills (-9) at random and at chosen moments, operations while the
agent is down, and the service's faults for part of the round. Then the faults stop, the checker
polls the observable state (local tree, service tree, the agent's store read-only) until it is
stable and equal, and checks what must hold whatever the timing was:

  * local tree = service tree (path, kind, GCID); no record waiting to go up or down; the agent's
    stored list hash is the service's newest;
  * an item that no operation of the round touched is unchanged;
  * the last write to a path (on either side) survives at its path or in a conflict copy of it;
  * an item deleted on one side and untouched on the other does not come back;
  * every path and every content is explained by the start of the round or by an operation;
    a conflict copy appears only for a path both sides touched;
  * files under ignored names (never synchronised) are never removed by the agent;
  * nothing in the HOME outside the observed folder and the agent's own folders changes;
    no file is left in the agent's download work folders; the agent did not crash.

Operations are generated from the seed alone (never from what the agent did), so `--seed N`
replays the same operations; a failing round is also written out as a replay file (--replay).
Run with --help for the options; README.md in this folder has the CI and soak commands.
Thread: one main thread, plus one short-lived thread per armed kill trigger.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VOREL_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "service"))
from vorel_ref.gcid import gcid_of_bytes  # noqa: E402  (the service's own GCID code)

PASSWORD = "checker-password"
BLOCK = 4 * 1024 * 1024
# Names the agent never synchronises (its ignore list); paths with one of them are only local.
IGNORED = {"con", "com1", "com2", "prn", "aux", "nul", "thumbs.db", ".ds_store", "icon\r", ".localized",
           ".directory"}
CONFLICT = re.compile(r"^(?P<stem>.*?)(?: - Conflict(?: \(\d+\))?)+(?P<ext>\.[^.]*)?$")
FOLDER_NAMES = ["A", "B", "C"]
FILE_NAMES = ["a.txt", "b.txt", "c.bin", "d"]
# Log lines at which a chosen kill stops the agent: a download just placed, a folder comparison,
# a commit on its way, an upload starting, a conflict being handled.
KILL_MOMENTS = [
    "Successful download, trying to move file to Vorel folder",
    "confirmDownloadCompleteFromFS",
    "Marking file for delete",
    "Preparing update dictionary",
    "sending json ::",
    "-------------response:",
    "Preparing to upload file",
    "CONFLICT ::",
]
# Lines of an idle agent, left out of the log tail printed with a failure.
QUIET_LOG_LINES = ("NO CHANGE for hash", '"status":"nochange"', "NO PENDING ACTIONS")
# Fault kinds of the service, as rules for part of a round.
FAULT_ROUTES = ["/api/0/extended_list", "/api/0/commit_actions", "/upload/0/*", "/dl/*", "/auth/0/token", "*",
                "/api/0/extended_list", "/api/0/commit_actions", "/upload/0/*", "/dl/*"]


def log(text):
    print(text, flush=True)


def is_ignored(path):
    return any(part.lower() in IGNORED for part in path.split("/") if part)


def is_decoration(path):
    return path == "/.localized" or path.startswith("/.localized/") or path == "/.directory"


def related(a, b):
    return a == b or a.startswith(b + "/") or b.startswith(a + "/")


def parent(path):
    return path.rsplit("/", 1)[0]


def ancestors(path):
    result = []
    while True:
        path = parent(path)
        if not path:
            return result
        result.append(path)


def conflict_base(path):
    """The path a conflict copy was made from, or None when the name is not a conflict copy's."""
    folder, name = path.rsplit("/", 1)
    match = CONFLICT.match(name)
    if not match or " - Conflict" not in name:
        return None
    return folder + "/" + match.group("stem") + (match.group("ext") or "")


def content(tag, size):
    """The bytes a write with this tag and size puts: the tag first, so that contents differ."""
    if size <= 0:
        return b""
    head = (tag + "\n").encode()
    if size <= len(head):
        return head[:size]
    return head + random.Random(tag).randbytes(size - len(head))


class Registry:
    """GCID → (tag, size) of every content the checker wrote, to print and replay them."""

    def __init__(self):
        self.by_gcid = {}
        self._cache = {}

    def make(self, tag, size):
        data = content(tag, size)
        gcid = self._cache.get((tag, size))
        if gcid is None:
            gcid = gcid_of_bytes(data)
            self._cache[(tag, size)] = gcid
        self.by_gcid.setdefault(gcid, (tag, size))
        return data, gcid

    def describe(self, gcid):
        if gcid == "":
            return "folder"
        if gcid is None:
            return "absent"
        known = self.by_gcid.get(gcid)
        return "%s(%s, %d B)" % (gcid[:8], known[0], known[1]) if known else gcid[:8] + "(unknown)"


class AgentCrashed(Exception):
    pass


class Sandbox:
    """The service, the agent's HOME and the agent process of one seed."""

    def __init__(self, options, name):
        self.options = options
        self.email = "%s@vorel.test" % name
        self.root = tempfile.mkdtemp(prefix="vorel-checker-%s-" % name, dir=options.work)
        self.home = os.path.join(self.root, "home")
        self.observed = os.path.join(self.home, "Vorel.localized")
        self.cache = os.path.join(self.home, ".cache", "org.vorel.agent")
        self.store = os.path.join(self.home, ".local", "share", "org.vorel.agent", "vorel.db")
        self.defaults = os.path.join(self.home, ".config", "org.vorel.agent", "defaults.ini")
        os.makedirs(os.path.join(self.home, "run"), mode=0o700)
        self.service = None
        self.bus = None  # (address, daemon pid, keyring pid) of the sandbox's own Secret Service
        self.agent = None
        self.agent_lock = threading.RLock()
        self.expected_down = True
        self.kills = 0
        self._gcid_cache = {}

    # ---- processes

    def start_service(self):
        data = os.path.join(self.root, "service")
        os.makedirs(data)
        self.service_log = open(os.path.join(self.root, "service.log"), "ab")
        self.service = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE_DIR, "service", "vorel_service.py"), "--port", "0", "--data", data,
             "--user", "%s:%s" % (self.email, PASSWORD), "--quiet"],
            stdout=subprocess.PIPE, stderr=self.service_log)
        line = self.service.stdout.readline().decode()
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise RuntimeError("the reference service did not start: %r" % line)
        self.base = match.group(1)

    def start_keyring(self):
        """A session bus and an unlocked gnome-keyring of the sandbox's own: the agent keeps its
        token under one fixed name per session, so two agents must never share a keyring."""
        if not (shutil.which("dbus-daemon") and shutil.which("gnome-keyring-daemon")):
            log("  no dbus-daemon or gnome-keyring-daemon: the agent keeps its secrets in its file store")
            return
        started = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                 capture_output=True, timeout=30)
        lines = started.stdout.decode().split()
        if started.returncode != 0 or len(lines) < 2:
            raise RuntimeError("dbus-daemon did not start: %s" % started.stderr.decode(errors="replace"))
        address, bus_pid = lines[0], int(lines[1])
        self.bus = (address, bus_pid, None)
        keyring_home = os.path.join(self.root, "keyring")
        os.makedirs(os.path.join(keyring_home, "data"))
        env = dict(os.environ, HOME=keyring_home, XDG_DATA_HOME=os.path.join(keyring_home, "data"),
                   DBUS_SESSION_BUS_ADDRESS=address)
        # A non-empty password creates and unlocks the login collection without any prompt.
        keyring = subprocess.run(["gnome-keyring-daemon", "--daemonize", "--unlock", "--components=secrets"],
                                 input=b"vorel-test\n", env=env, capture_output=True, timeout=30)
        if keyring.returncode != 0:
            raise RuntimeError("gnome-keyring-daemon did not start: %s" % keyring.stderr.decode(errors="replace"))
        self.bus = (address, bus_pid, self.keyring_pid(keyring_home))

    @staticmethod
    def keyring_pid(keyring_home):
        """The keyring daemon started for this sandbox: the one whose HOME is the sandbox's keyring."""
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % name, "rb") as handle:
                    if b"gnome-keyring-daemon" not in handle.read():
                        continue
                with open("/proc/%s/environ" % name, "rb") as handle:
                    if ("HOME=%s" % keyring_home).encode() in handle.read().split(b"\0"):
                        return int(name)
            except OSError:
                continue
        return None

    def environment(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "QT_QPA_PLATFORM": "offscreen",
            "VOREL_API_URL": self.base + "/api/0/",
            "VOREL_AUTH_URL": self.base + "/auth/0/",
            "VOREL_UPLOAD_URL": self.base + "/upload/0/",
            "VOREL_WEBSITE_URL": self.base,
            "VOREL_LIST_INTERVAL": str(self.options.list_interval),
            # Faults of a round are over when it settles: retries resume within seconds, not
            # after the minutes a real outage earns.
            "VOREL_BACKOFF_CAP": "8",
        })
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus[0]
            env["VOREL_SECRET_STORE"] = "secret-service"
        else:
            env["VOREL_SECRET_STORE"] = "file"
        return env

    def vorel(self):
        return os.path.join(self.options.binary_dir, "src", "app", "vorel")

    def login(self):
        done = subprocess.run([self.vorel(), "login", "--email", self.email], input=(PASSWORD + "\n").encode(),
                              env=self.environment(), capture_output=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("vorel login failed: %s" % done.stderr.decode(errors="replace"))

    def start_agent(self):
        with self.agent_lock:
            if self.agent and self.agent.poll() is None:
                return
            out = open(os.path.join(self.root, "agent.out"), "ab")
            self.agent = subprocess.Popen([self.vorel(), "--headless"], env=self.environment(), stdout=out,
                                          stderr=subprocess.STDOUT)
            out.close()
            self.expected_down = False

    def kill_agent(self):
        with self.agent_lock:
            self.expected_down = True
            if self.agent and self.agent.poll() is None:
                self.agent.send_signal(signal.SIGKILL)
                self.agent.wait(30)
                self.kills += 1

    def agent_up(self):
        with self.agent_lock:
            return self.agent is not None and self.agent.poll() is None

    def check_alive(self):
        with self.agent_lock:
            if not self.expected_down and self.agent is not None and self.agent.poll() is not None:
                raise AgentCrashed("the agent exited by itself with status %s" % self.agent.returncode)

    def close(self):
        with self.agent_lock:
            if self.agent and self.agent.poll() is None:
                self.agent.send_signal(signal.SIGKILL)
                self.agent.wait(30)
        if self.service and self.service.poll() is None:
            self.service.terminate()
            try:
                self.service.wait(10)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait(10)
        if self.service:
            self.service.stdout.close()
            self.service_log.close()
        for pid in (self.bus or ())[1:]:
            if pid:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass

    # ---- the service

    def admin(self, method, route, body=None, **query):
        url = self.base + route + ("?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote, safe="/")
                                   if query else "")
        request = urllib.request.Request(url, data=body, method=method)
        try:
            with urllib.request.urlopen(request, timeout=120) as answer:
                return answer.status, json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"{}")

    def service_state(self):
        status, answer = self.admin("GET", "/_admin/tree", user=self.email)
        if status != 200:
            raise RuntimeError("admin tree answered %d" % status)
        tree = {path: ("" if item["isFolder"] else item["gcid"])
                for path, item in answer["files"].items() if not is_decoration(path)}
        return tree, answer["hash"]

    def add_fault(self, rule):
        return self.admin("POST", "/_admin/fault", json.dumps(rule).encode())

    def clear_faults(self):
        status, answer = self.admin("GET", "/_admin/fault")
        fired = sum(rule.get("fired", 0) for rule in answer.get("rules", []))
        self.admin("POST", "/_admin/fault/clear", b"")
        return fired

    # ---- the local side

    def local_path(self, path):
        return self.observed + path

    def gcid_of(self, full):
        info = os.lstat(full)
        key = (full, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns)
        gcid = self._gcid_cache.get(key)
        if gcid is None:
            with open(full, "rb") as handle:
                gcid = gcid_of_bytes(handle.read())
            if len(self._gcid_cache) > 4096:
                self._gcid_cache.clear()
            self._gcid_cache[key] = gcid
        return gcid

    def local_walk(self, path="", ignored=False):
        """{path: "" for folders, GCID for files} below `path` (itself included when not the root).
        Links count as files with the GCID "link"; items that vanish while walked are left out."""
        tree = {}
        top = self.local_path(path)
        pending = [top]
        if path:
            try:
                if not os.path.isdir(top) or os.path.islink(top):
                    tree[path] = self.gcid_of(top) if not os.path.islink(top) else "link"
                    return {k: v for k, v in tree.items() if ignored or not is_ignored(k)}
                tree[path] = ""
            except OSError:
                return {}
        while pending:
            folder = pending.pop()
            try:
                entries = list(os.scandir(folder))
            except OSError:
                continue
            for entry in entries:
                remote = entry.path[len(self.observed):]
                if is_decoration(remote) or (not ignored and is_ignored(remote)):
                    continue
                try:
                    if entry.is_symlink():
                        tree[remote] = "link"
                    elif entry.is_dir():
                        tree[remote] = ""
                        pending.append(entry.path)
                    else:
                        tree[remote] = self.gcid_of(entry.path)
                except OSError:
                    continue
        return tree

    def unsynced(self):
        if not os.path.exists(self.store):
            return -1
        try:
            uri = "file:%s?mode=ro" % urllib.parse.quote(self.store)
            with sqlite3.connect(uri, uri=True, timeout=2) as db:
                rows = db.execute("SELECT remotePath, statusUp, statusDown FROM VRLFile "
                                  "WHERE statusUp != 0 OR statusDown != 0").fetchall()
            db.close()
            return rows
        except sqlite3.Error:
            return -1

    def latest_hash(self):
        try:
            with open(self.defaults, encoding="utf-8", errors="replace") as handle:
                for line in handle:
                    if line.startswith("latestHash="):
                        return line.split("=", 1)[1].strip().strip('"')
        except OSError:
            pass
        return None

    def work_files(self):
        """Files left in the agent's download work folders."""
        left = []
        for name in ("PendingDownloads", "CompletedDownloads"):
            for folder, _, files in os.walk(os.path.join(self.cache, name)):
                left += [os.path.join(folder, f)[len(self.cache):] for f in files]
        return left

    def outside_snapshot(self):
        """Checksums of everything in the HOME except the observed folder and the agent's own folders."""
        skip = {self.observed, os.path.join(self.home, "run"), self.cache,
                os.path.dirname(self.store), os.path.dirname(self.defaults),
                os.path.join(self.home, ".local", "share", "Trash"), os.path.join(self.home, "agent.out")}
        result = {}
        for folder, dirs, files in os.walk(self.home):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
            for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                full = os.path.join(folder, name)
                if full in skip:
                    continue
                try:
                    if os.path.islink(full):
                        result[full] = "link:" + os.readlink(full)
                    else:
                        with open(full, "rb") as handle:
                            result[full] = hashlib.sha1(handle.read()).hexdigest()
                except OSError as error:
                    result[full] = "error:%s" % error.strerror
        return result

    def place_decoys(self):
        """Files next to and around the observed folder that the agent must never touch."""
        rng = random.Random(self.email)
        for path in ("Documents/report.txt", "Vorel.localized.txt", "Vorel/a.txt", ".config/other/app.ini",
                     "Vorel.localized-old/A/a.txt"):
            full = os.path.join(self.home, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as handle:
                handle.write(rng.randbytes(rng.randint(0, 3000)))
        os.symlink(os.path.join(self.home, "Documents"), os.path.join(self.home, "Documents-link"))

    def new_log_text(self, offsets):
        """What the agent logged since the last call with these offsets (every log file)."""
        text = []
        try:
            names = sorted(n for n in os.listdir(self.cache) if n.endswith(".log"))
        except OSError:
            return ""
        for name in names:
            full = os.path.join(self.cache, name)
            offset = offsets.get(full, 0)
            try:
                with open(full, "rb") as handle:
                    handle.seek(offset)
                    data = handle.read()
            except OSError:
                continue
            offsets[full] = offset + len(data)
            text.append(data.decode(errors="replace"))
        return "".join(text)

    def log_tail(self, size=6000):
        names = sorted((n for n in os.listdir(self.cache) if n.endswith(".log")),
                       key=lambda n: os.path.getmtime(os.path.join(self.cache, n))) if os.path.isdir(
            self.cache) else []
        text = ""
        for name in names[-2:]:
            with open(os.path.join(self.cache, name), "rb") as handle:
                lines = [line for line in handle.read().decode(errors="replace").splitlines(True)
                         if not any(quiet in line for quiet in QUIET_LOG_LINES)]
            text += "--- %s\n%s\n" % (name, "".join(lines)[-size:])
        return text


class KillTrigger(threading.Thread):
    """Kills the agent at the first log line with `pattern`, then starts it again."""

    def __init__(self, box, pattern, restart_after):
        super().__init__(daemon=True)
        self.box, self.pattern, self.restart_after = box, pattern, restart_after
        self.stop = threading.Event()
        self.fired = False
        self.offsets = {}
        self.box.new_log_text(self.offsets)  # only lines from now on count

    def run(self):
        while not self.stop.wait(0.02):
            if self.pattern in self.box.new_log_text(self.offsets):
                with self.box.agent_lock:
                    if self.stop.is_set() or not self.box.agent_up():
                        return
                    self.box.kill_agent()
                    self.fired = True
                time.sleep(self.restart_after)
                with self.box.agent_lock:
                    if not self.stop.is_set():
                        self.box.start_agent()
                return


class Generator:
    """Operations from the seed alone. A private picture of the tree (every operation applied at
    once, both sides merged) only steers the choices toward paths that exist."""

    def __init__(self, seed, options):
        self.rng = random.Random(seed)
        self.seed = seed
        self.options = options
        self.picture = {}  # path → "d" / "f"
        self.agent_down = False

    def size(self):
        r = self.rng.random()
        if r < 0.12:
            return 0
        if r < 0.55:
            return self.rng.randint(1, 2000)
        if r < 0.80:
            return self.rng.randint(2001, 300000)
        if r < 0.93 or self.options.max_size < BLOCK:
            return min(self.rng.randint(300001, 3000000), self.options.max_size)
        return self.rng.choice([BLOCK - 1, BLOCK, BLOCK + 1, BLOCK + self.rng.randint(2, 1500000)])

    def folders(self):
        return [p for p, k in self.picture.items() if k == "d"]

    def files(self):
        return [p for p, k in self.picture.items() if k == "f"]

    def folder_path(self, new_ok=True):
        existing = self.folders()
        if existing and (not new_ok or self.rng.random() < 0.7):
            return self.rng.choice(existing + [""])
        depth = self.rng.choice([0, 1, 1, 2])
        return "".join("/" + self.rng.choice(FOLDER_NAMES) for _ in range(depth))

    def file_path(self, existing_bias=0.75):
        existing = self.files()
        if existing and self.rng.random() < existing_bias:
            return self.rng.choice(existing)
        return self.folder_path() + "/" + self.rng.choice(FILE_NAMES)

    def apply_picture(self, op):
        kind, path = op.get("op"), op.get("path")
        if kind == "write":
            for folder in ancestors(path):
                self.picture[folder] = "d"
            self.picture[path] = "f"
        elif kind == "mkdir":
            for folder in ancestors(path) + [path]:
                self.picture[folder] = "d"
        elif kind == "delete":
            for key in [k for k in self.picture if related(k, path) and len(k) >= len(path)]:
                del self.picture[key]
        elif kind == "move":
            src, dst = op["src"], op["dst"]
            moved = {dst + k[len(src):]: v for k, v in self.picture.items() if k == src or k.startswith(src + "/")}
            if not moved or any(k.startswith(dst + "/") for k in self.picture) and self.picture.get(dst) == "d":
                return
            for key in [k for k in self.picture if k == src or k.startswith(src + "/")]:
                del self.picture[key]
            for folder in ancestors(dst):
                self.picture[folder] = "d"
            self.picture.update(moved)

    def write(self, side, path, tag):
        op = {"side": side, "op": "write", "path": path, "size": self.size(), "tag": tag}
        if side == "local":
            op["mode"] = self.rng.choice(["inplace", "inplace", "replace"])
        return op

    def round(self, number, length):
        ops = []
        fault_on = False
        tag = lambda: "s%dr%do%d" % (self.seed, number, len(ops))  # noqa: E731
        for _ in range(length):
            r = self.rng.random()
            new = []
            if r < 0.22:
                new.append(self.write("local", self.file_path(), tag()))
            elif r < 0.40:
                new.append(self.write("remote", self.file_path(), tag()))
            elif r < 0.47:
                target = self.rng.choice(self.files() + self.folders() or [self.file_path()])
                new.append({"side": "local", "op": "delete", "path": target})
            elif r < 0.52:
                target = self.rng.choice(self.files() + self.folders() or [self.file_path()])
                new.append({"side": "remote", "op": "delete", "path": target})
            elif r < 0.60:
                source = self.rng.choice(self.files() + self.folders() or [self.file_path()])
                if self.picture.get(source) == "d":
                    dst = self.folder_path() + "/" + self.rng.choice(FOLDER_NAMES)
                    if related(dst, source) or dst.count("/") > 3:
                        continue
                else:
                    dst = (parent(source) if self.rng.random() < 0.5 else self.folder_path()) + "/" + \
                        self.rng.choice(FILE_NAMES)
                    if dst == source:
                        continue
                new.append({"side": "local", "op": "move", "src": source, "dst": dst})
            elif r < 0.64:
                new.append({"side": self.rng.choice(["local", "remote"]), "op": "mkdir",
                            "path": self.folder_path() + "/" + self.rng.choice(FOLDER_NAMES)})
            elif r < 0.78:
                new += self.collision(tag)
            elif r < 0.84 and self.options.kills:
                if self.agent_down:
                    new.append({"op": "start"})
                elif self.rng.random() < 0.5:
                    new.append({"op": "kill"})
                else:
                    new.append({"op": "kill_on", "pattern": self.rng.choice(KILL_MOMENTS),
                                "restart_after": self.rng.choice([0, 0.2, 1.0])})
            elif r < 0.92 and self.options.faults and not fault_on:
                # The rule holds while the agent works through some of the round.
                new.append({"op": "fault", "rule": self.fault_rule(number, len(ops))})
                new.append({"op": "pause", "seconds": self.rng.choice([2.0, 4.0, 6.0])})
                fault_on = True
            elif r < 0.94 and fault_on:
                new.append({"op": "clear_faults"})
                fault_on = False
            else:
                new.append({"op": "pause", "seconds": self.rng.choice([0.2, 0.5, 1.0, 2.0, 4.0])})
            for op in new:
                if op.get("op") == "kill":
                    self.agent_down = True
                elif op.get("op") == "start":
                    self.agent_down = False
                self.apply_picture(op)
                ops.append(op)
                if "side" in op and self.rng.random() < 0.5:
                    ops.append({"op": "pause", "seconds": self.rng.choice([0.05, 0.3, 1.0, 3.5])})
        if self.agent_down:
            ops.append({"op": "start"})
            self.agent_down = False
        return ops

    def collision(self, tag):
        """Both sides act on one path in quick succession."""
        kind = self.rng.choice(["edit/edit", "edit/delete", "delete/edit", "create/create", "folder/edit"])
        first, second = self.rng.sample(["local", "remote"], 2)
        gap = {"op": "pause", "seconds": self.rng.choice([0, 0.05, 0.5, 2.0])}
        if kind == "create/create":
            path = self.file_path(existing_bias=0)
            return [self.write(first, path, tag()), gap, self.write(second, path, tag() + "x")]
        if kind == "folder/edit":
            folders = self.folders()
            folder = self.rng.choice(folders) if folders else "/" + self.rng.choice(FOLDER_NAMES)
            inside = folder + "/" + self.rng.choice(FILE_NAMES)
            return [{"side": first, "op": "delete", "path": folder}, gap, self.write(second, inside, tag())]
        path = self.file_path(existing_bias=0.95)
        one, two = kind.split("/")
        ops = []
        for side, action, suffix in ((first, one, ""), (second, two, "x")):
            ops.append(self.write(side, path, tag() + suffix) if action == "edit"
                       else {"side": side, "op": "delete", "path": path})
            ops.append(gap)
        return ops[:-1]

    def fault_rule(self, number, index):
        kind = self.rng.choice(["status", "status", "drop", "drop", "corrupt", "expire_token", "delay"])
        rule = {"route": self.rng.choice(FAULT_ROUTES), "kind": kind,
                "probability": self.rng.choice([0.2, 0.5, 1.0]), "seed": number * 1000 + index}
        if kind == "status":
            rule["status"] = self.rng.choice([500, 502, 503])
        elif kind == "drop":
            rule["before"] = self.rng.random() < 0.3
        elif kind == "delay":
            rule["seconds"] = self.rng.choice([0.5, 2.0, 5.0])
        return rule


class Round:
    """Applies one round's operations and records what they actually did (effects)."""

    def __init__(self, box, registry, stats, options):
        self.box, self.registry, self.stats, self.options = box, registry, stats, options
        self.effects = []  # (side, kind, path, gcid)
        self.notes = []
        self.triggers = []
        self.user_ignored = {}  # local paths under ignored names the user wrote and did not delete
        self.expectations = []  # hand-written rounds: what must hold once the round settled
        self.root_deleted = False

    def effect(self, side, kind, path, gcid=None):
        self.effects.append((side, kind, path, gcid))

    def run(self, ops):
        for index, op in enumerate(ops):
            self.box.check_alive()
            try:
                self.apply(op)
            except OSError as error:
                self.notes.append("op %d %s: %s" % (index, json.dumps(op), error))
        fired = self.box.clear_faults()
        self.stats["faults_fired"] += fired
        self.box.start_agent()

    def stop_triggers(self):
        for trigger in self.triggers:
            trigger.stop.set()
            trigger.join(10)
            self.stats["chosen_kills"] += trigger.fired
        self.triggers = []

    def apply(self, op):
        kind = op.get("op")
        side = op.get("side")
        self.stats["operations"] += 1
        if kind == "pause":
            time.sleep(op["seconds"])
        elif kind == "kill":
            self.box.kill_agent()
        elif kind == "start":
            self.box.start_agent()
        elif kind == "kill_on":
            trigger = KillTrigger(self.box, op["pattern"], op.get("restart_after", 0))
            trigger.start()
            self.triggers.append(trigger)
        elif kind == "fault":
            self.box.add_fault(op["rule"])
            self.stats["fault_rules"] += 1
        elif kind == "clear_faults":
            self.stats["faults_fired"] += self.box.clear_faults()
        elif kind == "expire_tokens":
            self.box.admin("POST", "/_admin/expire_tokens", b"", user=self.box.email)
        elif kind == "expect":
            self.expectations.append(op)
        elif kind in ("wait_local", "wait_remote", "wait_idle"):
            self.wait(op)
        elif side == "local":
            self.local(op)
        elif side == "remote":
            self.remote(op)
        else:
            raise ValueError("unknown operation %r" % op)

    def wait(self, op):
        deadline = time.monotonic() + op.get("timeout", self.options.timeout)
        want = None
        if "tag" in op:
            want = self.registry.make(op["tag"], op["size"])[1]
        elif op.get("folder"):
            want = ""
        while time.monotonic() < deadline:
            self.box.check_alive()
            if op["op"] == "wait_idle":
                if converged_once(self.box):
                    return
            else:
                if op["op"] == "wait_local":
                    tree = self.box.local_walk(op["path"], ignored=True)
                else:
                    tree = self.box.service_state()[0]
                if tree.get(op["path"]) == want:
                    return
            time.sleep(0.1)
        self.notes.append("waited in vain: %s" % json.dumps(op))

    # ---- local operations, carried out as a user would

    def local(self, op):
        kind = op["op"]
        box = self.box
        if kind == "write":
            path = op["path"]
            data, gcid = self.registry.make(op["tag"], op["size"])
            full = box.local_path(path)
            self.local_parents(path)
            if os.path.isdir(full) and not os.path.islink(full):
                self.notes.append("not written, a folder is there: %s" % path)
                return
            if op.get("mode") == "replace":
                temporary = os.path.join(os.path.dirname(full), ".~%s.%d.tmp" % (os.path.basename(full), os.getpid()))
                with open(temporary, "wb") as handle:
                    handle.write(data)
                    handle.flush()
                    os.fsync(handle.fileno())
                self.effect("local", "write", temporary[len(box.observed):], gcid)
                os.replace(temporary, full)
                self.effect("local", "delete", temporary[len(box.observed):])
            else:
                with open(full, "r+b" if os.path.exists(full) else "wb") as handle:
                    handle.write(data)
                    handle.truncate()
            self.effect("local", "write", path, gcid)
            if is_ignored(path):
                self.user_ignored[path] = gcid
        elif kind == "mkdir":
            self.local_parents(op["path"] + "/x")
        elif kind == "delete":
            path = op["path"]
            full = box.local_path(path)
            before = box.local_walk(path, ignored=True)
            if not before:
                self.notes.append("nothing to delete locally at %s" % path)
                return
            for attempt in range(5):
                try:
                    if os.path.isdir(full) and not os.path.islink(full):
                        shutil.rmtree(full)
                    else:
                        os.unlink(full)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    if attempt == 4:
                        raise
            for removed in sorted(before, key=len, reverse=True):
                self.effect("local", "delete", removed)
                self.user_ignored.pop(removed, None)
        elif kind == "delete_root":
            shutil.rmtree(box.observed, ignore_errors=True)
            self.root_deleted = True
        elif kind == "move":
            src, dst = op["src"], op["dst"]
            full_src, full_dst = box.local_path(src), box.local_path(dst)
            before = box.local_walk(src, ignored=True)
            if not before:
                self.notes.append("nothing to move at %s" % src)
                return
            self.local_parents(dst)
            replaced = box.local_walk(dst, ignored=True)
            try:
                os.rename(full_src, full_dst)
            except OSError as error:
                self.notes.append("move %s → %s refused: %s" % (src, dst, error.strerror))
                return
            after = box.local_walk(dst, ignored=True)
            for removed in sorted(set(before) | {src + k[len(dst):] for k in after}, key=len, reverse=True):
                self.effect("local", "delete", removed)
                self.user_ignored.pop(removed, None)
            for gone in replaced:
                if gone not in after:
                    self.effect("local", "delete", gone)
            for path, gcid in sorted(after.items()):
                self.effect("local", "mkdir" if gcid == "" else "write", path, gcid)
                if is_ignored(path) and gcid:
                    self.user_ignored[path] = gcid

    def local_parents(self, path):
        missing = [folder for folder in reversed(ancestors(path))
                   if not os.path.isdir(self.box.local_path(folder))]
        os.makedirs(os.path.dirname(self.box.local_path(path)), exist_ok=True)
        for folder in missing:
            self.effect("local", "mkdir", folder, "")

    # ---- operations of another client, through the service's admin routes

    def remote(self, op):
        kind, path = op["op"], op["path"]
        box = self.box
        if kind == "write":
            data, gcid = self.registry.make(op["tag"], op["size"])
            tree = box.service_state()[0]
            status, answer = box.admin("POST", "/_admin/put", data, user=box.email, path=path)
            if status != 200:
                self.notes.append("remote write %s refused: %s" % (path, answer))
                return
            for folder in ancestors(path):
                if folder not in tree:
                    self.effect("remote", "mkdir", folder, "")
            self.effect("remote", "write", path, gcid)
        elif kind == "mkdir":
            tree = box.service_state()[0]
            status, answer = box.admin("POST", "/_admin/mkdir", b"", user=box.email, path=path)
            if status != 200:
                self.notes.append("remote mkdir %s refused: %s" % (path, answer))
                return
            for folder in ancestors(path) + [path]:
                if folder not in tree:
                    self.effect("remote", "mkdir", folder, "")
        elif kind == "delete":
            tree = box.service_state()[0]
            status, answer = box.admin("POST", "/_admin/delete", b"", user=box.email, path=path)
            if status != 200:
                self.notes.append("nothing to delete on the service at %s" % path)
                return
            for removed in sorted((p for p in tree if related(p, path) and len(p) >= len(path)), key=len,
                                  reverse=True):
                self.effect("remote", "delete", removed)


def converged_once(box):
    local = box.local_walk()
    remote, service_hash = box.service_state()
    return local == remote and box.unsynced() == [] and box.latest_hash() == service_hash


def wait_converged(box, options):
    """Polls until the state is idle and equal for `steady` seconds; the last observation."""
    steady = max(5.0, options.list_interval + 3.0)
    deadline = time.monotonic() + options.timeout
    since = None
    while True:
        box.check_alive()
        local = box.local_walk()
        remote, service_hash = box.service_state()
        unsynced = box.unsynced()
        stored_hash = box.latest_hash()
        ok = local == remote and unsynced == [] and stored_hash == service_hash
        now = time.monotonic()
        if ok:
            since = since or now
            if now - since >= steady:
                return True, local, remote, unsynced, stored_hash, service_hash
        else:
            since = None
        if now > deadline:
            return False, local, remote, unsynced, stored_hash, service_hash
        time.sleep(0.25)


def check(before, final, rnd, registry):
    """Violations of the invariants after convergence, as (kind, text)."""
    violations = []
    effects = rnd.effects
    touched = {}  # side → paths
    for side, kind, path, _ in effects:
        touched.setdefault(side, []).append(path)

    def touched_by(side, path):
        return any(related(p, path) for p in touched.get(side, []))

    known_paths = set(before) | {path for _, _, path, _ in effects}
    known_folders = {a for p in known_paths for a in ancestors(p)}
    known_contents = set(before.values()) | {g for _, _, _, g in effects if g}
    # Every path and content is explained.
    for path, gcid in final.items():
        if path in known_paths or (gcid == "" and path in known_folders):
            pass
        else:
            base = conflict_base(path)
            if base is None or base not in known_paths:
                violations.append(("unexplained", "%s (%s) appeared from nowhere" % (path, registry.describe(gcid))))
                continue
            if path not in before and not (touched_by("local", base) and touched_by("remote", base)):
                violations.append(("spurious-conflict", "conflict copy %s of %s, which only one side touched" % (
                    path, base)))
        if gcid and gcid not in known_contents:
            violations.append(("unexplained", "%s holds content no one wrote: %s" % (path, registry.describe(gcid))))
    for op in rnd.expectations:
        want = None if op.get("absent") else "" if op.get("folder") else registry.make(op["tag"], op["size"])[1]
        if final.get(op["path"]) != want:
            violations.append(("expectation", "%s: expected %s, found %s" % (
                op["path"], registry.describe(want), registry.describe(final.get(op["path"])))))
    if rnd.root_deleted:
        return violations
    # An item no operation touched is unchanged.
    for path, gcid in before.items():
        if not touched_by("local", path) and not touched_by("remote", path) and final.get(path) != gcid:
            violations.append(("untouched-changed", "%s was %s, untouched, now %s" % (
                path, registry.describe(gcid), registry.describe(final.get(path)))))
    # The last write to a path survives at the path or in a conflict copy of it.
    last = {}
    for index, (side, kind, path, gcid) in enumerate(effects):
        if kind == "delete":  # a folder's delete supersedes what was written inside it
            for other in list(last):
                if other.startswith(path + "/"):
                    last[other] = (index, side, kind, path, gcid)
        last[path] = (index, side, kind, path, gcid)
    for path, (index, side, kind, where, gcid) in last.items():
        if kind != "write" or where != path:
            continue
        other_writes = [g for s, k, p, g in effects if s != side and k == "write" and p == path]
        if gcid == before.get(path) and other_writes:
            # The write gave the path back the content it had when the round began: to anyone
            # comparing contents (three-way, as a sync agent does) that side did not change it, so
            # the other side's edit stands, and it is that edit that must survive.
            side, gcid = ("remote" if side == "local" else "local"), other_writes[-1]
        copies = [p for p in final if conflict_base(p) == path and final[p] == gcid]
        if final.get(path) != gcid and not copies:
            violations.append(("lost-write", "%s: the last write (%s, %s) is neither there (%s) nor in a conflict "
                               "copy" % (path, side, registry.describe(gcid), registry.describe(final.get(path)))))
    # An item deleted on one side and untouched on the other does not come back.
    for index, (side, kind, path, _) in enumerate(effects):
        if kind != "delete":
            continue
        other = "remote" if side == "local" else "local"
        again = any(s == side and k != "delete" and (p == path or p.startswith(path + "/"))
                    for s, k, p, _ in effects[index + 1:])
        other_acted = any(s == other and k != "delete" and related(p, path) for s, k, p, _ in effects)
        # A conflict copy made this round may take the name of one deleted earlier: it holds a new
        # write to the path it was made from, not the deleted item.
        base = conflict_base(path)
        new_copy = base is not None and final.get(path) != before.get(path) and any(
            k == "write" and p == base and g == final.get(path) for _, k, p, g in effects)
        if not again and not other_acted and not new_copy and path in final:
            violations.append(("deleted-back", "%s deleted on the %s side, untouched on the other, is back (%s)" % (
                path, side, registry.describe(final[path]))))
    return violations


class Checker:
    def __init__(self, options):
        self.options = options
        self.stats = {"seeds": 0, "rounds": 0, "operations": 0, "kills": 0, "chosen_kills": 0, "fault_rules": 0,
                      "faults_fired": 0, "violations": 0}
        self.failures = []

    def sandbox(self, name):
        box = Sandbox(self.options, name)
        try:
            box.start_keyring()
            box.start_service()
            box.login()
            box.place_decoys()
            box.start_agent()
        except BaseException:
            box.close()
            raise
        return box

    def run_rounds(self, name, rounds, seed_text):
        """Runs the rounds (lists of operations) in one sandbox; False at the first failing round."""
        registry = Registry()
        box = self.sandbox(name)
        ok = True
        user_ignored = {}
        try:
            status, before, *_ = wait_converged(box, self.options)
            if not status:
                self.fail(seed_text, 0, [], [("no-convergence", "the fresh account never settled")], box, registry,
                          {}, {})
                return False
            outside = box.outside_snapshot()
            for number, ops in enumerate(rounds, 1):
                if callable(ops):
                    ops = ops(number)
                started = time.monotonic()
                rnd = Round(box, registry, self.stats, self.options)
                violations = []
                final = {}
                try:
                    rnd.run(ops)
                    settled, local, remote, unsynced, stored_hash, service_hash = wait_converged(box, self.options)
                    rnd.stop_triggers()
                    box.start_agent()
                    if not settled:
                        violations.append(("no-convergence", "not idle and equal after %d s" % self.options.timeout))
                        violations += difference(local, remote, registry)
                        if unsynced:
                            violations.append(("unsynced", "records waiting: %s" % (
                                unsynced if unsynced == -1 else unsynced[:20])))
                        if stored_hash != service_hash:
                            violations.append(("list-hash", "stored list hash %s, the service's newest %s" % (
                                stored_hash, service_hash)))
                    final = local
                    violations += check(before, local, rnd, registry)
                except AgentCrashed as crash:
                    rnd.stop_triggers()
                    violations.append(("crash", str(crash)))
                for side, kind, path, _ in rnd.effects:
                    if side == "local" and kind == "delete":
                        user_ignored.pop(path, None)
                user_ignored.update(rnd.user_ignored)
                local_all = box.local_walk(ignored=True)
                for path, gcid in user_ignored.items():
                    if local_all.get(path) != gcid:
                        violations.append(("ignored-removed", "%s (ignored name, %s) was removed or changed: %s" % (
                            path, registry.describe(gcid), registry.describe(local_all.get(path)))))
                left = box.work_files()
                if left and not violations:
                    violations.append(("work-files", "left in the download folders: %s" % left[:10]))
                now_outside = box.outside_snapshot()
                if now_outside != outside:
                    changed = sorted(k for k in set(now_outside) | set(outside) if now_outside.get(k) != outside.get(k))
                    violations.append(("outside", "changed outside the observed folder: %s" % changed[:10]))
                    outside = now_outside
                self.stats["rounds"] += 1
                self.stats["kills"] = self.stats.get("kills_before", 0) + box.kills
                log("  round %d: %d ops, %d effects, %.0f s%s" % (number, len(ops), len(rnd.effects),
                                                                   time.monotonic() - started,
                                                                   ", %d VIOLATIONS" % len(violations)
                                                                   if violations else ""))
                if violations:
                    self.fail(seed_text, number, ops, violations, box, registry, before, final, rnd)
                    ok = False
                    break
                before = final
        finally:
            self.stats["kills_before"] = self.stats.get("kills_before", 0) + box.kills
            self.stats["kills"] = self.stats["kills_before"]
            box.close()
            if ok and not self.options.keep:
                shutil.rmtree(box.root, ignore_errors=True)
            else:
                log("  sandbox kept: %s" % box.root)
        return ok

    def fail(self, seed_text, number, ops, violations, box, registry, before, final, rnd=None):
        self.stats["violations"] += len(violations)
        self.failures.append((seed_text, number, violations))
        log("VIOLATION in %s, round %d:" % (seed_text, number))
        for kind, text in violations:
            log("  [%s] %s" % (kind, text))
        log("operations of the round:")
        for op in ops:
            log("  " + json.dumps(op))
        if rnd is not None:
            log("what they did:")
            for side, kind, path, gcid in rnd.effects:
                log("  %-6s %-6s %s %s" % (side, kind, path, registry.describe(gcid) if kind == "write" else ""))
            for note in rnd.notes:
                log("  note: " + note)
        paths = sorted(set(before) | set(final))
        log("expected at the start of the round → observed at the end:")
        for path in paths:
            log("  %-28s %-32s → %s" % (path, registry.describe(before.get(path)), registry.describe(final.get(path))))
        replay = self.replay_file(box, seed_text, number, ops, before, registry)
        log("reproduce: %s" % self.reproduce_command(seed_text, replay))
        log("agent log (tail):\n" + box.log_tail())

    def reproduce_command(self, seed_text, replay):
        command = "python3 %s --binary-dir %s" % (os.path.relpath(__file__), self.options.binary_dir)
        if seed_text.startswith("seed "):
            command += " --seed %s --rounds %d" % (seed_text.split()[1], self.options.rounds)
            command += "".join(" --enable " + g for g in self.options.enable)
            command += "" if self.options.kills else " --no-kills"
            command += "" if self.options.faults else " --no-faults"
        else:
            command += " --replay " + seed_text.split()[-1]
        return command + "   (or the failing round alone: --replay %s)" % replay

    def replay_file(self, box, seed_text, number, ops, before, registry):
        setup = []
        for path, gcid in sorted(before.items()):
            if gcid == "":
                setup.append({"side": "remote", "op": "mkdir", "path": path})
            elif gcid in registry.by_gcid:
                tag, size = registry.by_gcid[gcid]
                setup.append({"side": "remote", "op": "write", "path": path, "tag": tag, "size": size})
        name = os.path.join(box.root, "replay-round-%d.json" % number)
        with open(name, "w") as handle:
            json.dump({"description": "%s, round %d" % (seed_text, number), "rounds": [setup, ops]}, handle, indent=1)
        return name

    def run_seed(self, seed):
        log("seed %d" % seed)
        self.stats["seeds"] += 1
        generator = Generator(seed, self.options)
        rng_lengths = random.Random(seed * 7919)
        rounds = [lambda number, g=generator: g.round(number, rng_lengths.randint(3, self.options.max_ops))
                  for _ in range(self.options.rounds)]
        return self.run_rounds("s%d" % seed, rounds, "seed %d" % seed)

    def run_replay(self, path):
        with open(path) as handle:
            case = json.load(handle)
        gate = case.get("gate")
        if gate and not self.options.enabled(gate):
            log("replay %s: skipped (needs --enable %s)" % (os.path.basename(path), gate))
            return True
        log("replay %s: %s" % (os.path.basename(path), case.get("description", "")))
        self.stats["seeds"] += 1
        name = re.sub(r"[^a-z0-9]+", "-", os.path.splitext(os.path.basename(path))[0].lower())
        return self.run_rounds(name, case["rounds"], "replay " + path)


def difference(local, remote, registry):
    lines = []
    for path in sorted(set(local) | set(remote)):
        if local.get(path) != remote.get(path):
            lines.append(("difference", "%s: local %s, service %s" % (
                path, registry.describe(local.get(path)), registry.describe(remote.get(path)))))
    return lines[:40]


GATES = {
    "delete-races-new-local": "a folder the service deletes while it is made again here with a new file",
}


def main():
    parser = argparse.ArgumentParser(
        description="Randomized two-sided checker: the real `vorel --headless` against the reference service.",
        epilog="Soak (≥ 200 rounds with kills and faults): see README.md in this folder. Gates for operations "
               "that trigger known faults: %s." % "; ".join("%s: %s" % item for item in GATES.items()))
    parser.add_argument("--binary-dir", default=os.environ.get("VOREL_BINARY_DIR") or
                        os.path.join(SOURCE_DIR, "build", "default"), help="build folder with src/app/vorel")
    parser.add_argument("--seed", type=int, action="append", default=[], help="run this seed (repeatable)")
    parser.add_argument("--seeds", help="a range of seeds, FIRST-LAST")
    parser.add_argument("--rounds", type=int, default=5, help="rounds per seed (default 5)")
    parser.add_argument("--max-ops", type=int, default=10, help="most operations per round (default 10)")
    parser.add_argument("--replay", action="append", default=[], help="replay a rounds file (repeatable)")
    parser.add_argument("--replay-dir", help="replay every *.json in this folder")
    parser.add_argument("--no-kills", dest="kills", action="store_false", help="no kill -9 of the agent")
    parser.add_argument("--no-faults", dest="faults", action="store_false", help="no service faults")
    parser.add_argument("--enable", action="append", default=[], choices=sorted(GATES) + ["all"],
                        help="turn on a gated kind of operation (see below)")
    parser.add_argument("--max-size", type=int, default=BLOCK + 1600000, help="largest content in bytes")
    parser.add_argument("--timeout", type=float, default=300, help="seconds a round may take to settle")
    parser.add_argument("--list-interval", type=int, default=3, help="the agent's list interval in seconds")
    parser.add_argument("--keep-going", action="store_true", help="run every seed even after a failure")
    parser.add_argument("--keep", action="store_true", help="keep the sandboxes of passing seeds too")
    parser.add_argument("--work", default=None, help="folder for the sandboxes (default: the system's temp)")
    options = parser.parse_args()
    options.enabled = lambda gate: gate in options.enable or "all" in options.enable
    if not os.access(os.path.join(options.binary_dir, "src", "app", "vorel"), os.X_OK):
        parser.error("no vorel binary in %s/src/app (build first, or give --binary-dir)" % options.binary_dir)
    seeds = list(options.seed)
    if options.seeds:
        first, _, last = options.seeds.partition("-")
        seeds += list(range(int(first), int(last or first) + 1))
    replays = list(options.replay)
    if options.replay_dir:
        replays += sorted(os.path.join(options.replay_dir, n) for n in os.listdir(options.replay_dir)
                          if n.endswith(".json"))
    if not seeds and not replays:
        seeds = [1]
    checker = Checker(options)
    started = time.monotonic()
    try:
        for path in replays:
            if not checker.run_replay(path) and not options.keep_going:
                break
        else:
            for seed in seeds:
                if not checker.run_seed(seed) and not options.keep_going:
                    break
    except KeyboardInterrupt:
        log("interrupted")
    stats = checker.stats
    log("checked: %d seeds/cases, %d rounds, %d operations, %d kills (%d at chosen moments), %d fault rules "
        "(%d faults fired), %d violations, %.0f s" % (
            stats["seeds"], stats["rounds"], stats["operations"], stats["kills"], stats["chosen_kills"],
            stats["fault_rules"], stats["faults_fired"], stats["violations"], time.monotonic() - started))
    for seed_text, number, violations in checker.failures:
        log("  FAILED %s round %d: %s" % (seed_text, number, "; ".join("[%s] %s" % v for v in violations[:3])))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
