"""Test support: starts the real service (python3 service/vorel_service.py) on a free
127.0.0.1 port in a temporary data directory and talks HTTP to it with urllib.

Content hashes of the test data are computed here with a literal transcription of the block
and piece rules, not with the service's own module, so a fault in either shows up.
"""

import gzip
import hashlib
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid

SERVICE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vorel_service.py")
CLIENT_ID = "d4a81e6c0b9f27e35c1d8a04f6b2e97c"
CLIENT_SECRET = "3f9c1a7e5d2b48c0a6e1f4d9b2c7053e"
NIL = "F" * 40
_counter = itertools.count(1)


def cid_list(data):
    """CID texts of `data`: per 4 MB block, SHA-1 over the MD5s of its 4 KB pieces."""
    if not data:
        return [NIL]
    cids = []
    for block_start in range(0, len(data), 4194304):
        block = data[block_start:block_start + 4194304]
        md5s = b"".join(hashlib.md5(block[p:p + 4096]).digest() for p in range(0, len(block), 4096))
        cids.append(hashlib.sha1(md5s).hexdigest().upper())
    return cids


def gcid(data):
    cids = cid_list(data)
    if len(cids) == 1:
        return cids[0]
    return hashlib.sha1(bytes.fromhex("".join(cids))).hexdigest().upper()


def multipart(fields, files, boundary=None):
    """A body in the agent's multipart layout; returns (content type, body)."""
    boundary = boundary or "0xVoReLbOuNdArY-%s" % uuid.uuid4()
    out = [b"--%s\r\n" % boundary.encode()]
    entries = [(name, None, value.encode()) for name, value in fields] + \
              [(name, filename, data) for name, filename, data in files]
    for index, (name, filename, data) in enumerate(entries):
        if filename is None:
            out.append(b'Content-Disposition: form-data; name="%s"\r\n\r\n' % name.encode())
        else:
            out.append(b'Content-Disposition: form-data; name="%s"; filename="%s"\r\n'
                       b"Content-Type: application/octet-stream\r\n\r\n" % (name.encode(), filename.encode()))
        out.append(data)
        if index < len(entries) - 1:
            out.append(b"\r\n--%s\r\n" % boundary.encode())
    out.append(b"\r\n--%s--\r\n" % boundary.encode())
    return "multipart/form-data; charset=utf-8; boundary=%s" % boundary, b"".join(out)


class Response:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    @property
    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Service:
    """One service process with its data directory."""

    def __init__(self, data_dir=None, args=()):
        self.owns_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="vorel-service-test-")
        self.args = list(args)
        self.process = None

    def start(self):
        command = [sys.executable, SERVICE, "--port", "0", "--data", self.data_dir, "--quiet"] + self.args
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = [None]
        reader = threading.Thread(target=lambda: line.__setitem__(0, self.process.stdout.readline()))
        reader.start()
        reader.join(20)
        prefix = "Vorel reference service listening on "
        if not line[0] or not line[0].startswith(prefix):
            self.process.kill()
            self.log.seek(0)
            raise RuntimeError("service did not start: %r %s" % (line[0], self.log.read()))
        self.base = line[0][len(prefix):].strip()
        return self

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(10)
            self.process.stdout.close()
            self.log.close()
            self.process = None

    def cleanup(self):
        self.stop()
        if self.owns_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    # HTTP

    def request(self, method, path, body=None, headers=None, token=None, context=None):
        headers = dict(headers or {})
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.base + path, data=body, headers=headers, method=method)
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context),
                                             _NoRedirect())
        try:
            with opener.open(req, timeout=30) as answer:
                status, answer_headers, data = answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            status, answer_headers, data = error.code, error.headers, error.read()
        if answer_headers.get("Content-Encoding") == "gzip":
            data = gzip.decompress(data)
        return Response(status, answer_headers, data)

    def form(self, path, fields, headers=None):
        body = urllib.parse.urlencode(fields).encode()
        all_headers = {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}
        all_headers.update(headers or {})
        return self.request("POST", path, body, all_headers)

    def token_answer(self, email, password, overrides=None):
        fields = {"grant_type": "password", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                  "username": email, "password": password}
        fields.update(overrides or {})
        return self.form("/auth/0/token", fields)

    def access_token(self, email, password="pw"):
        answer = self.token_answer(email, password)
        assert answer.status == 200, answer.body
        return answer.json["access_token"]

    def admin(self, method, route, body=None, **query):
        path = "/_admin/%s" % route
        if query:
            path += "?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        return self.request(method, path, body)

    def new_user(self, quota=None):
        email = "user%d-%s@vorel.test" % (next(_counter), uuid.uuid4().hex[:6])
        account = {"email": email, "password": "pw"}
        if quota is not None:
            account["quota"] = quota
        assert self.admin("POST", "users", account).status == 200
        return email

    def tree(self, email):
        return self.admin("GET", "tree", user=email).json["files"]


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class ServiceTestCase(unittest.TestCase):
    """One service for the whole class; each test gets its own account and no fault rules."""

    service_args = ()

    @classmethod
    def setUpClass(cls):
        cls.service = Service(args=cls.service_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.cleanup()

    def setUp(self):
        self.service.admin("DELETE", "fault")
        self.email = self.service.new_user()
        self.token = self.service.access_token(self.email)

    def api(self, method, path, body=None, headers=None, token=None):
        return self.service.request(method, path, body, headers, token or self.token)

    def list(self, list_hash=None):
        path = "/api/0/extended_list" + ("?hash=%s" % list_hash if list_hash else "")
        answer = self.api("GET", path)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json

    def commit(self, actions, list_hash=None, compress=True):
        body = json.dumps({"actions": actions, "hash": list_hash or self.list()["hash"]}).encode()
        headers = {"Content-Type": "application/json"}
        if compress:
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        answer = self.api("POST", "/api/0/commit_actions", body, headers)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json

    def results(self, actions, list_hash=None):
        """{fullPath: (status, errorNumber)} of a commit that must succeed as a whole."""
        answer = self.commit(actions, list_hash)
        self.assertEqual(answer["status"], "ok", answer)
        return {r["fullPath"]: (r["status"], r.get("errorNumber")) for r in answer["actions"]}

    def upload(self, data, name="file.bin", token=None):
        content_type, body = multipart([], [("file", name, data)])
        return self.api("POST", "/upload/0/optimized_upload", body, {"Content-Type": content_type}, token)


def new_file(path, data, kind="new", old=None):
    return {"type": kind, "fullPath": path, "isFolder": False, "fileSize": len(data), "gcid": gcid(data),
            "oldGcid": "" if kind == "new" else old, "cidList": cid_list(data)}


def folder(path, kind="new"):
    return {"type": kind, "fullPath": path, "isFolder": True, "fileSize": 0, "gcid": NIL, "oldGcid": NIL}


def delete_file(path, data):
    return {"type": "delete", "fullPath": path, "isFolder": False, "fileSize": len(data),
            "gcid": gcid(data), "oldGcid": gcid(data)}
