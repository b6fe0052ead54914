"""The data directory survives a restart; the command line; HTTPS with --tls; the demo account;
the admin interface's refusals."""

import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse

from support import CLIENT_ID, CLIENT_SECRET, SERVICE, Service, gcid, new_file

TREE_DEMO = ["/Backup", "/Backup/Notes copy.txt", "/Documents", "/Documents/Empty.txt",
             "/Documents/Notes.txt", "/Photos", "/Videos", "/Videos/Sample.bin", "/Welcome.txt"]


class RestartTests(unittest.TestCase):
    def setUp(self):
        self.data_dir = tempfile.mkdtemp(prefix="vorel-service-restart-")
        self.addCleanup(shutil.rmtree, self.data_dir, True)

    def start(self, *args):
        service = Service(self.data_dir, args).start()
        self.addCleanup(service.stop)
        return service

    def test_state_survives_a_restart(self):
        service = self.start("--user", "keep@vorel.test:pw")
        token = service.access_token("keep@vorel.test")
        list_hash = service.request("GET", "/api/0/extended_list", token=token).json["hash"]
        content = b"persisted content"
        service.admin("POST", "put", content, user="keep@vorel.test", path="/a/b.txt")
        before = service.admin("GET", "tree", user="keep@vorel.test").json
        service.stop()

        # Same directory, new password from the command line; tokens and hashes stay valid.
        service = self.start("--user", "keep@vorel.test:new")
        self.assertEqual(service.admin("GET", "tree", user="keep@vorel.test").json, before)
        delta = service.request("GET", "/api/0/extended_list?hash=" + list_hash, token=token).json
        self.assertEqual(sorted(e["fullPath"] for e in delta["contents"]), ["/a", "/a/b.txt"])
        self.assertEqual(service.request("GET", "/dl/" + gcid(content)).body, content)
        self.assertEqual(service.token_answer("keep@vorel.test", "pw").status, 400)
        self.assertEqual(service.token_answer("keep@vorel.test", "new").status, 200)
        # The revision counter goes on from where it was.
        body = json.dumps({"actions": [new_file("/c.txt", b"")], "hash": before["hash"]}).encode()
        answer = service.request("POST", "/api/0/commit_actions", body, token=token).json
        self.assertEqual(answer["actions"][0]["status"], "ok")
        self.assertNotIn(answer["hash"], (list_hash, before["hash"]))

    def test_demo_account(self):
        service = self.start("--user", "demo@vorel.test:demo", "--demo")
        tree = service.admin("GET", "tree", user="demo@vorel.test").json["files"]
        self.assertEqual(sorted(tree), TREE_DEMO)
        self.assertEqual(tree["/Documents/Empty.txt"]["fileSize"], 0)
        self.assertEqual(tree["/Documents/Notes.txt"]["gcid"], tree["/Backup/Notes copy.txt"]["gcid"])
        self.assertGreater(tree["/Videos/Sample.bin"]["fileSize"], 4 * 1024 * 1024)
        large = service.request("GET", "/dl/" + tree["/Videos/Sample.bin"]["gcid"]).body
        self.assertEqual(gcid(large), tree["/Videos/Sample.bin"]["gcid"])
        service.admin("POST", "delete", user="demo@vorel.test", path="/Photos")
        service.stop()
        service = self.start("--user", "demo@vorel.test:demo", "--demo")  # no re-seeding
        self.assertNotIn("/Photos", service.admin("GET", "tree", user="demo@vorel.test").json["files"])

    def test_tls(self):
        key, cert = os.path.join(self.data_dir, "key.pem"), os.path.join(self.data_dir, "cert.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                               "-keyout", key, "-out", cert], capture_output=True)
        if made.returncode != 0:
            self.skipTest("openssl cannot make a test certificate: %s" % made.stderr)
        service = self.start("--user", "tls@vorel.test:pw", "--tls", cert, key)
        self.assertTrue(service.base.startswith("https://127.0.0.1:"))
        context = ssl.create_default_context(cafile=cert)
        form = urllib.parse.urlencode({"grant_type": "password", "client_id": CLIENT_ID,
                                       "client_secret": CLIENT_SECRET, "username": "tls@vorel.test",
                                       "password": "pw"}).encode()
        token = service.request("POST", "/auth/0/token", form, context=context).json["access_token"]
        listing = service.request("GET", "/api/0/extended_list", token=token, context=context).json
        self.assertTrue(all(t.startswith("https://") for t in listing["hostList"]), listing["hostList"])
        with self.assertRaises(urllib.error.URLError):  # a client that does not trust the certificate
            service.request("GET", "/", context=ssl.create_default_context())
        # A client that never completes the handshake does not hold up the others.
        with socket.create_connection(("127.0.0.1", int(service.base.rsplit(":", 1)[1]))):
            self.assertEqual(service.request("GET", "/card", context=context).status, 200)

    def test_admin_refuses_impossible_changes(self):
        service = self.start("--user", "adm@vorel.test:pw")
        service.admin("POST", "put", b"x", user="adm@vorel.test", path="/file")
        service.admin("POST", "mkdir", user="adm@vorel.test", path="/dir")
        before = service.admin("GET", "tree", user="adm@vorel.test").json
        cases = [("put", "nobody@vorel.test", "/a", 404), ("put", "adm@vorel.test", "relative", 400),
                 ("put", "adm@vorel.test", "/dir", 409), ("put", "adm@vorel.test", "/file/below", 409),
                 ("mkdir", "adm@vorel.test", "/file", 409), ("delete", "adm@vorel.test", "/absent", 404),
                 ("tree", "nobody@vorel.test", None, 404)]
        for route, user, path, status in cases:
            query = {"user": user} if path is None else {"user": user, "path": path}
            answer = service.admin("GET" if route == "tree" else "POST", route, b"y", **query)
            self.assertEqual(answer.status, status, (route, user, path))
        # Saving the same content again is no change (no new revision).
        service.admin("POST", "put", b"x", user="adm@vorel.test", path="/file")
        self.assertEqual(service.admin("GET", "tree", user="adm@vorel.test").json, before)
        self.assertEqual(service.admin("GET", "nothing-here").status, 404)
        # A plus sign in a query is a plus sign, as Qt's URL query writes it unencoded.
        plus = service.request("POST", "/_admin/put?user=adm@vorel.test&path=/a+b%20c.txt", b"z")
        self.assertEqual(plus.status, 200, plus.body)
        self.assertIn("/a+b c.txt", service.admin("GET", "tree", user="adm@vorel.test").json["files"])

    def test_bad_command_lines(self):
        for args in (["--port", "0", "--data", self.data_dir, "--user", "no-password"],
                     ["--port", "0", "--data", self.data_dir, "--demo"], ["--port", "0"]):
            result = subprocess.run([sys.executable, SERVICE] + args, capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 2, args)


if __name__ == "__main__":
    unittest.main()
