#!/usr/bin/env python3
"""Sync benchmarks of the real agent against the local reference service.

  pull-small  initial pull of N small files (default 10,000, 100 per folder, each its own
              content): the agent from its start until every file is in place with the seeded
              bytes, against curl fetching the same /dl/<GCID> URLs with 4 processes in parallel.
  pull-big    initial pull of one large file (default 1 GiB): the agent against one curl.
  idle        the agent on a folder of N files already in sync (default 100,000; 100 distinct
              contents, so the pull that brings it in sync downloads little): CPU time over a
              window (default 60 s) from /proc/<pid>/stat, and VmRSS/VmHWM.

Every run has its own service (data in a temporary folder, port chosen by the system) and its own
HOME; the agent signs in with `vorel login --email E` (password on stdin) and runs `--headless`.
Nothing leaves 127.0.0.1. Prints each figure beside its reference and the ratio.

  run_sync_bench.py [--vorel PATH] [--small N] [--big-mib M] [--idle-files N] [--idle-seconds S]
                    [--timeout S] [--keep] [pull-small] [pull-big] [idle]
"""

import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EMAIL, PASSWORD = "bench@vorel.test", "bench-password"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(message):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr, flush=True)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Service:
    """The reference service in its own data folder, on a free port."""

    def __init__(self, root, seed=None):
        self.data = os.path.join(root, "service-data")
        os.makedirs(self.data)
        self.seeded = seed(self.data) if seed else None
        self.log_file = open(os.path.join(root, "service.log"), "w+")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "service", "vorel_service.py"), "--port", "0",
             "--data", self.data, "--user", "%s:%s" % (EMAIL, PASSWORD), "--quiet",
             "--quota", str(1 << 40)],
            stdout=subprocess.PIPE, stderr=self.log_file, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not match:
            raise RuntimeError("the reference service did not start: %r" % line)
        self.port = int(match.group(1))
        self.base = "http://127.0.0.1:%d" % self.port
        self._local = threading.local()

    def connection(self):
        if getattr(self._local, "conn", None) is None:
            self._local.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        return self._local.conn

    def request(self, method, path, body=None, headers=None):
        conn = self.connection()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            answer = conn.getresponse()
            data = answer.read()
        except (http.client.HTTPException, OSError):
            self._local.conn = None
            raise
        if answer.status != 200:
            raise RuntimeError("%s %s: %d %s" % (method, path, answer.status, data[:200]))
        return json.loads(data) if data else {}

    def put(self, path, body, length=None):
        headers = {"Content-Length": str(len(body) if length is None else length)}
        query = "/_admin/put?user=%s&path=%s" % (EMAIL, urlquote(path))
        return self.request("POST", query, body, headers)["gcid"]

    def tree(self):
        return self.request("GET", "/_admin/tree?user=%s" % EMAIL)["files"]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log_file.close()


def urlquote(path):
    from urllib.parse import quote
    return quote(path, safe="/")


def small_content(i, distinct=None):
    """Small files of 1-4 KB; with `distinct`, only that many different contents."""
    key = i if distinct is None else i % distinct
    line = ("file %d of the sync benchmark, some text to make it a few kilobytes\n" % key).encode()
    return line * (16 + key % 48)


def small_tree_seed(count, distinct=None, prefix="/small"):
    """A seed for Service: `count` files, 100 per folder, written into the service's data folder
    with the service's own store and blob code in one tree change, before it starts (through
    /_admin/put each file is a request and a revision of its own: about 15 ms a file here, 25
    minutes for 100,000). The seed returns {path: (gcid, sha1, size)}."""

    def seed(data_dir):
        sys.path.insert(0, os.path.join(REPO, "service"))
        from vorel_ref.blobs import BlobStore
        from vorel_ref.store import Store
        start = time.monotonic()
        store, blobs = Store(data_dir), BlobStore(data_dir)
        user_id = store.ensure_user(EMAIL, PASSWORD, 1 << 40)
        expected, stored = {}, {}
        with store.batch(user_id) as batch:
            for i in range(count):
                body = small_content(i, distinct)
                sha1 = hashlib.sha1(body).hexdigest()
                if sha1 not in stored:
                    gcid, _, size = blobs.put_bytes(body)
                    stored[sha1] = gcid
                path = "%s/dir-%04d/file-%06d.txt" % (prefix, i // 100, i)
                batch.put(path, False, len(body), stored[sha1])
                expected[path] = (stored[sha1], sha1, len(body))
        store.db.close()
        log("seeded %d files (%d contents) in %.1f s" % (count, len(stored), time.monotonic() - start))
        return expected

    return seed


class Agent:
    """The real agent in a private HOME, signed in to the service."""

    def __init__(self, vorel, root, service):
        self.home = os.path.join(root, "home")
        os.makedirs(self.home)
        self.env = dict(os.environ)
        for key in list(self.env):
            if key.startswith("XDG_") or key.startswith("VOREL_") or key == "DBUS_SESSION_BUS_ADDRESS":
                del self.env[key]
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            # Its own single-instance lock: runs side by side do not take each other for a running agent.
            "XDG_RUNTIME_DIR": os.path.join(self.home, ".run"),
            "VOREL_SECRET_STORE": "file",
            "VOREL_API_URL": service.base + "/api/0/",
            "VOREL_AUTH_URL": service.base + "/auth/0/",
            "VOREL_UPLOAD_URL": service.base + "/upload/0/",
            "VOREL_WEBSITE_URL": service.base,
            "QT_QPA_PLATFORM": "offscreen",
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.vorel = vorel
        self.folder = os.path.join(self.home, "Vorel.localized")
        self.process = None
        self.output_path = os.path.join(root, "agent.out")
        self.output = None
        login = subprocess.run([vorel, "login", "--email", EMAIL], input=PASSWORD + "\n", env=self.env,
                               capture_output=True, text=True, timeout=120)
        if login.returncode != 0:
            raise RuntimeError("vorel login failed (%d): %s %s" % (login.returncode, login.stdout,
                                                                     login.stderr))

    def start(self):
        self.output = open(self.output_path, "a")
        self.process = subprocess.Popen([self.vorel, "--headless"], env=self.env, stdout=self.output,
                                        stderr=subprocess.STDOUT)
        return time.monotonic()

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime

    def memory(self):
        values = {}
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0]) / 1024.0  # MiB
        return values

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.output:
            self.output.close()
            self.output = None


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def wait_for_tree(agent, expected, timeout, verify=True):
    """Waits until every expected file is in the agent's folder with its size, then checks its bytes
    (the agent places a file only once it holds all of it). Returns the monotonic time at which the
    tree was complete (the check of the bytes comes after and is not counted), or raises with what
    is missing or wrong."""
    start = time.monotonic()
    missing = dict(expected)
    last_report = start
    while True:
        for path, (_, _, size) in list(missing.items()):
            local = agent.folder + path
            try:
                if os.path.getsize(local) == size:
                    del missing[path]
            except OSError:
                pass
        now = time.monotonic()
        if not missing:
            break
        if not agent.alive():
            raise RuntimeError("the agent exited (%s) with %d of %d files missing"
                               % (agent.process.returncode, len(missing), len(expected)))
        if now - start > timeout:
            raise RuntimeError("timed out after %.0f s with %d of %d files missing (e.g. %s)"
                               % (timeout, len(missing), len(expected), next(iter(missing))))
        if now - last_report > 30:
            log("  %d of %d files in place" % (len(expected) - len(missing), len(expected)))
            last_report = now
        time.sleep(0.2 if len(expected) < 20000 else 1.0)
    complete = time.monotonic()
    if verify:
        wrong = [p for p, (_, sha1, _) in expected.items() if sha1_of(agent.folder + p) != sha1]
        if wrong:
            raise RuntimeError("%d files hold other bytes than seeded, e.g. %s" % (len(wrong), wrong[0]))
    return complete


def curl_parallel(service, expected, root, parallelism=4):
    """curl fetching every content once per file, `parallelism` processes each on one connection."""
    out = os.path.join(root, "curl")
    os.makedirs(out)
    items = sorted(expected.items())
    configs = []
    for k in range(parallelism):
        config = os.path.join(root, "curl-%d.conf" % k)
        with open(config, "w") as f:
            for n, (_, (gcid, _, _)) in enumerate(items[k::parallelism]):
                f.write('url = "%s/dl/%s"\noutput = "%s/%d-%d"\n' % (service.base, gcid, out, k, n))
        configs.append(config)
    start = time.monotonic()
    processes = [subprocess.Popen(["curl", "-sS", "--fail", "-K", c]) for c in configs]
    codes = [p.wait() for p in processes]
    elapsed = time.monotonic() - start
    if any(codes):
        raise RuntimeError("curl failed: %s" % codes)
    total = sum(os.path.getsize(os.path.join(out, name)) for name in os.listdir(out))
    shutil.rmtree(out)
    return elapsed, total


def curl_per_file(service, expected, root, parallelism=4):
    """One curl process per file, `parallelism` at a time (xargs -P): a fresh connection each."""
    out = os.path.join(root, "curl")
    os.makedirs(out)
    listing = os.path.join(root, "curl-args.txt")
    with open(listing, "w") as f:
        for n, (_, (gcid, _, _)) in enumerate(sorted(expected.items())):
            f.write("%s/%d %s/dl/%s\n" % (out, n, service.base, gcid))
    start = time.monotonic()
    with open(listing) as f:
        subprocess.run(["xargs", "-P", str(parallelism), "-L", "1", "curl", "-sS", "--fail", "-o"], stdin=f,
                       check=True)
    elapsed = time.monotonic() - start
    total = sum(os.path.getsize(os.path.join(out, name)) for name in os.listdir(out))
    shutil.rmtree(out)
    return elapsed, total


def row(label, reference, measured, unit, lower_is_better=True, goal=""):
    ratio = measured / reference if reference else float("nan")
    print("%-40s %12.3f %12.3f %8.2fx %s%s" % (label, reference, measured, ratio, unit,
                                             ("  " + goal) if goal else ""))


def header(title, load, reference, measured):
    print("\n== %s (load average as the agent started: %s, now %s)" % (title, load, load_average()))
    print("%-40s %12s %12s %9s" % ("", reference, measured, "ratio"))


def pull(args, root, service, expected):
    """An agent started on an empty folder until it holds `expected`: the load average at its
    start, the seconds it took, its CPU seconds and its memory figures at the end."""
    agent = Agent(args.vorel, root, service)
    try:
        load = load_average()
        started = agent.start()
        elapsed = wait_for_tree(agent, expected, args.timeout) - started
        return load, elapsed, agent.cpu_seconds(), agent.memory()
    finally:
        agent.stop()


def bench_pull_small(args, root):
    service = Service(root, small_tree_seed(args.small))
    try:
        expected = service.seeded
        total_bytes = sum(size for _, _, size in expected.values())
        curl_time, curl_bytes = curl_per_file(service, expected, root)
        keepalive_time, keepalive_bytes = curl_parallel(service, expected, root)
        if curl_bytes != total_bytes or keepalive_bytes != total_bytes:
            raise RuntimeError("curl fetched %d and %d bytes of %d" % (curl_bytes, keepalive_bytes, total_bytes))
        load, elapsed, cpu, _ = pull(args, root, service, expected)
        header("initial pull of %d small files (%.1f MiB)" % (args.small, total_bytes / 2 ** 20), load,
               "curl -P4", "agent")
        row("wall time from start to complete tree", curl_time, elapsed, "s")
        row("time per file", curl_time / args.small * 1000, elapsed / args.small * 1000, "ms")
        row("files per second", args.small / curl_time, args.small / elapsed, "/s")
        row("throughput", total_bytes / curl_time / 2 ** 20, total_bytes / elapsed / 2 ** 20, "MiB/s")
        print("%-40s %12.3f %12s  (s; 4 curl processes, each one connection for its share)"
              % ("reference: curl x4 keep-alive", keepalive_time, ""))
        print("%-40s %12s %12.1f  (agent CPU, s)" % ("agent CPU time over the pull", "", cpu))
    finally:
        service.stop()


def bench_pull_big(args, root):
    service = Service(root)
    try:
        size = args.big_mib * 2 ** 20
        source = os.path.join(root, "big.bin")
        block = os.urandom(1 << 20)
        digest = hashlib.sha1()
        with open(source, "wb") as f:
            for k in range(args.big_mib):
                chunk = k.to_bytes(8, "little") + block[8:]  # no two blocks alike
                f.write(chunk)
                digest.update(chunk)
        start = time.monotonic()
        with open(source, "rb") as f:
            gcid = service.put("/big.bin", f, size)
        log("seeded %d MiB in %.1f s" % (args.big_mib, time.monotonic() - start))
        expected = {"/big.bin": (gcid, digest.hexdigest(), size)}
        out = os.path.join(root, "curl-big.bin")
        start = time.monotonic()
        subprocess.run(["curl", "-sS", "--fail", "-o", out, "%s/dl/%s" % (service.base, gcid)], check=True)
        curl_time = time.monotonic() - start
        if os.path.getsize(out) != size:
            raise RuntimeError("curl fetched %d bytes of %d" % (os.path.getsize(out), size))
        os.remove(out)
        load, elapsed, cpu, memory = pull(args, root, service, expected)
        os.remove(source)
        header("initial pull of one %d MiB file" % args.big_mib, load, "curl x1", "agent")
        row("wall time from start to complete tree", curl_time, elapsed, "s")
        row("throughput", size / curl_time / 2 ** 20, size / elapsed / 2 ** 20, "MiB/s")
        print("%-40s %12s %12.1f  (agent CPU, s; RSS %.0f MiB, peak %.0f MiB)"
              % ("agent CPU time over the pull", "", cpu, memory.get("VmRSS", 0), memory.get("VmHWM", 0)))
    finally:
        service.stop()


def settle(agent, timeout=600):
    """Waits until the agent is quiet: two 5 s windows in a row each under 5 % of a core (bounded).
    Returns the monotonic time at which the first quiet window began."""
    quiet, deadline, quiet_since = 0, time.monotonic() + timeout, None
    while quiet < 2 and time.monotonic() < deadline:
        if not agent.alive():
            raise RuntimeError("the agent exited (%s)" % agent.process.returncode)
        start, before = time.monotonic(), agent.cpu_seconds()
        time.sleep(5)
        if (agent.cpu_seconds() - before) / 5 < 0.05:
            quiet, quiet_since = quiet + 1, quiet_since if quiet else start
        else:
            quiet = 0
    if quiet < 2:
        raise RuntimeError("the agent did not settle within %.0f s" % timeout)
    return quiet_since


def idle_window(agent, seconds):
    """CPU seconds used over `seconds` of wall time, and the memory figures at its end."""
    load = load_average()
    before, start = agent.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    cpu, window = agent.cpu_seconds() - before, time.monotonic() - start
    if not agent.alive():
        raise RuntimeError("the agent exited during the idle window")
    return load, cpu, window, agent.memory()


def bench_idle(args, root):
    service = Service(root, small_tree_seed(args.idle_files, distinct=100, prefix="/idle"))
    try:
        expected = service.seeded
        agent = Agent(args.vorel, root, service)
        try:
            started = agent.start()
            elapsed = wait_for_tree(agent, expected, args.timeout, verify=False) - started
            log("in sync after %.1f s; waiting for the agent to settle" % elapsed)
            pull_cpu = agent.cpu_seconds()
            settle(agent)
            load, cpu, window, memory = idle_window(agent, args.idle_seconds)
            # The same folder, in sync, for an agent that starts on it (no pull in its memory).
            agent.stop()
            log("agent stopped; starting it again on the folder in sync")
            started = agent.start()
            settled = settle(agent) - started
            restart_cpu = agent.cpu_seconds()
            load2, cpu2, window2, memory2 = idle_window(agent, args.idle_seconds)
        finally:
            agent.stop()
        header("agent idle on %d files in sync, %.0f s window" % (args.idle_files, window), load, "goal",
               "agent")
        print("%-40s %12s %12.1f  (s; agent CPU %.1f s)" % ("pull that brought it in sync", "", elapsed,
                                                             pull_cpu))
        row("CPU, % of one core", 1.0, cpu / window * 100, "%", goal="(goal < 1 %)")
        row("RSS (VmRSS)", 150.0, memory.get("VmRSS", 0), "MiB", goal="(goal <= 150 MB)")
        row("peak RSS (VmHWM, includes the pull)", 150.0, memory.get("VmHWM", 0), "MiB")
        header("agent restarted on the same %d files in sync, %.0f s window" % (args.idle_files, window2),
               load2, "goal", "agent")
        print("%-40s %12s %12.1f  (s; agent CPU %.1f s)" % ("start until settled", "", settled, restart_cpu))
        row("CPU, % of one core", 1.0, cpu2 / window2 * 100, "%", goal="(goal < 1 %)")
        row("RSS (VmRSS)", 150.0, memory2.get("VmRSS", 0), "MiB", goal="(goal <= 150 MB)")
        row("peak RSS (VmHWM, includes the start)", 150.0, memory2.get("VmHWM", 0), "MiB")
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorel", default=os.path.join(REPO, "build", "syncbench", "src", "app", "vorel"))
    parser.add_argument("--small", type=int, default=10000)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--idle-files", type=int, default=100000)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--timeout", type=float, default=1800, help="longest wait for a pull, s")
    parser.add_argument("--keep", action="store_true", help="keep the work folders (printed)")
    parser.add_argument("benches", nargs="*", default=["pull-small", "pull-big", "idle"])
    args = parser.parse_args()
    if not os.access(args.vorel, os.X_OK):
        sys.exit("no agent at %s (build the vorel target or pass --vorel)" % args.vorel)
    print("machine: %d cores, load average at start %s" % (os.cpu_count(), load_average()))
    failed = False
    for name in args.benches:
        bench = {"pull-small": bench_pull_small, "pull-big": bench_pull_big, "idle": bench_idle}[name]
        root = tempfile.mkdtemp(prefix="vorel-syncbench-%s-" % name)
        try:
            bench(args, root)
        except Exception as error:  # report and go on with the next bench
            failed = True
            print("\n== %s: FAILED: %s (work folder %s)" % (name, error, root))
            args.keep = True
        finally:
            if args.keep:
                log("work folder kept: %s" % root)
            else:
                shutil.rmtree(root, ignore_errors=True)
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
