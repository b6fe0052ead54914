"""List deltas across revisions and the commit rules, through real HTTP."""

import gzip
import json
import threading
import unittest

from support import NIL, ServiceTestCase, delete_file, folder, gcid, multipart, new_file


class ListTests(ServiceTestCase):
    def test_full_list_of_a_new_account(self):
        answer = self.list()
        self.assertEqual(answer["status"], "ok")
        self.assertEqual(answer["contents"], [])
        self.assertEqual(answer["spaceUsed"], 0)
        self.assertGreater(answer["spaceQuota"], 0)
        self.assertGreaterEqual(len(answer["hostList"]), 2)
        for template in answer["hostList"]:
            self.assertIn("/dl/__GCID__", template)
        self.assertEqual(self.list(answer["hash"]), {"status": "nochange", "hash": answer["hash"]})

    def test_deltas_across_revisions(self):
        service = self.service
        first = self.list()["hash"]
        service.admin("POST", "put", b"hello", user=self.email, path="/A/B/x.txt")
        second = self.list()
        self.assertEqual(sorted(e["fullPath"] for e in second["contents"]), ["/A", "/A/B", "/A/B/x.txt"])
        entry = next(e for e in second["contents"] if e["fullPath"] == "/A/B/x.txt")
        self.assertEqual((entry["isFolder"], entry["fileSize"], entry["gcid"], entry["deleted"]),
                         (False, 5, gcid(b"hello"), False))
        self.assertIn(entry["hostId"], range(len(second["hostList"])))
        self.assertEqual(second["spaceUsed"], 5)

        service.admin("POST", "put", b"other", user=self.email, path="/y.txt")
        third = self.list(second["hash"])
        self.assertEqual([e["fullPath"] for e in third["contents"]], ["/y.txt"])

        service.admin("POST", "delete", user=self.email, path="/A")
        fourth = self.list(third["hash"])
        self.assertEqual({e["fullPath"]: e["deleted"] for e in fourth["contents"]},
                         {"/A": True, "/A/B": True, "/A/B/x.txt": True})
        # An old hash still gives everything since then; the full list has only live items.
        since_first = self.list(first)["contents"]
        self.assertEqual({e["fullPath"]: e["deleted"] for e in since_first},
                         {"/y.txt": False, "/A": True, "/A/B": True, "/A/B/x.txt": True})
        self.assertEqual([e["fullPath"] for e in self.list()["contents"]], ["/y.txt"])

    def test_large_answers_are_gzip_compressed_when_accepted(self):
        for index in range(40):
            self.service.admin("POST", "mkdir", user=self.email, path="/folder %02d" % index)
        raw = self.service.request("GET", "/api/0/extended_list", token=self.token,
                                   headers={"Accept-Encoding": "gzip"})
        self.assertEqual(raw.headers["Content-Encoding"], "gzip")
        self.assertEqual(len(raw.json["contents"]), 40)  # the helper inflated it
        self.assertNotIn("Content-Encoding", self.api("GET", "/api/0/extended_list").headers)

    def test_unknown_or_foreign_hash_is_10501(self):
        other = self.service.new_user()
        foreign = self.service.request("GET", "/api/0/extended_list",
                                       token=self.service.access_token(other)).json["hash"]
        for bad in ("0123456789abcdef", foreign):
            self.assertEqual(self.list(bad), {"status": "error", "errorNumber": 10501,
                                              "message": "unknown list hash"})


class CommitTests(ServiceTestCase):
    def test_upload_needed_then_upload_then_ok(self):
        data = b"some content" * 1000
        action = new_file("/Docs/a.txt", data)
        start = self.list()["hash"]
        self.assertEqual(self.results([action], start), {"/Docs/a.txt": ("uploadneeded", None)})
        self.assertEqual(self.service.tree(self.email), {})
        uploaded = self.upload(data)
        self.assertEqual(uploaded.json["gcid"], gcid(data))
        answer = self.commit([action], start)
        self.assertEqual([r["status"] for r in answer["actions"]], ["ok"])
        self.assertTrue(answer["actions"][0]["actionId"])
        self.assertNotEqual(answer["hash"], start)
        self.assertEqual(self.service.tree(self.email), {
            "/Docs": {"isFolder": True, "fileSize": 0, "gcid": NIL},
            "/Docs/a.txt": {"isFolder": False, "fileSize": len(data), "gcid": gcid(data)}})
        self.assertEqual(self.list(answer["hash"])["status"], "nochange")

    def test_folders_and_empty_files_need_no_upload(self):
        results = self.results([folder("/F"), folder("/F/G/H"), new_file("/F/empty", b"")])
        self.assertEqual(set(results.values()), {("ok", None)})
        self.assertEqual(sorted(self.service.tree(self.email)), ["/F", "/F/G", "/F/G/H", "/F/empty"])

    def test_update_and_delete_check_the_old_gcid(self):
        self.service.admin("POST", "put", b"v1", user=self.email, path="/f.txt")
        self.upload(b"v2")
        stale = new_file("/f.txt", b"v2", "update", old=gcid(b"v0"))
        self.assertEqual(self.results([stale]), {"/f.txt": ("oldgcidmismatch", 10602)})
        self.assertEqual(self.results([delete_file("/f.txt", b"v0")]), {"/f.txt": ("oldgcidmismatch", 10602)})
        update = new_file("/f.txt", b"v2", "update", old=gcid(b"v1"))
        self.assertEqual(self.results([update]), {"/f.txt": ("ok", None)})
        # Sent again after a lost answer, the same update is already there: ok, not a conflict.
        self.assertEqual(self.results([update]), {"/f.txt": ("ok", None)})
        self.assertEqual(self.results([delete_file("/f.txt", b"v2")]), {"/f.txt": ("ok", None)})
        self.assertEqual(self.results([delete_file("/f.txt", b"v2")]), {"/f.txt": ("ok", None)})
        self.assertEqual(self.service.tree(self.email), {})

    def test_conflicting_new_items(self):
        self.service.admin("POST", "put", b"theirs", user=self.email, path="/same.txt")
        self.service.admin("POST", "put", b"theirs", user=self.email, path="/Other.txt")
        self.service.admin("POST", "mkdir", user=self.email, path="/dir")
        self.upload(b"mine")
        results = self.results([new_file("/same.txt", b"theirs"), new_file("/other.TXT", b"mine"),
                                new_file("/dir", b"mine"), folder("/Other.txt")])
        # A name that differs only in letter case is another item: no conflict, both are kept.
        self.assertEqual(results, {"/same.txt": ("ok", None), "/other.TXT": ("ok", None),
                                   "/dir": ("oldgcidmismatch", 10602),
                                   "/Other.txt": ("oldgcidmismatch", 10602)})
        self.assertEqual(self.service.tree(self.email)["/Other.txt"]["gcid"], gcid(b"theirs"))
        self.assertEqual(self.service.tree(self.email)["/other.TXT"]["gcid"], gcid(b"mine"))
        self.assertEqual(self.results([new_file("/same.txt/below", b"")]),
                         {"/same.txt/below": ("error", 10604)})

    def test_folder_deletes(self):
        self.service.admin("POST", "put", b"x", user=self.email, path="/full/keep.txt")
        self.service.admin("POST", "mkdir", user=self.email, path="/gone/sub")
        self.service.admin("POST", "put", b"y", user=self.email, path="/gone/sub/y.txt")
        results = self.results([folder("/full", "delete"), folder("/gone", "delete"),
                                delete_file("/gone/sub/y.txt", b"y"), folder("/gone/sub", "delete"),
                                folder("/never", "delete")])
        self.assertEqual(results, {"/full": ("error", 10741), "/gone": ("ok", None),
                                   "/gone/sub/y.txt": ("ok", None), "/gone/sub": ("ok", None),
                                   "/never": ("ok", None)})
        self.assertEqual(sorted(self.service.tree(self.email)), ["/full", "/full/keep.txt"])

    def test_content_checks(self):
        data = b"z" * 5000
        good = new_file("/c.bin", data)
        wrong_list = dict(good, cidList=[gcid(b"other")])
        lower_gcid = dict(good, gcid=good["gcid"].lower(), cidList=[c.lower() for c in good["cidList"]])
        wrong_size = dict(good, fileSize=5 * 1024 * 1024)
        empty_claim = dict(good, fileSize=0)
        stored_size = dict(new_file("/d.bin", data), fileSize=4999)
        self.upload(data)
        cases = [(wrong_list, ("error", 10603)), (dict(good, gcid="XYZ"), ("error", 10603)),
                 (dict(good, cidList=None), ("error", 10603)), (wrong_size, ("error", 10728)),
                 (empty_claim, ("error", 10728)), (stored_size, ("error", 10728)),
                 (lower_gcid, ("ok", None))]
        for action, expected in cases:
            with self.subTest(action=action):
                self.assertEqual(self.results([action])[action["fullPath"]], expected)

    def test_invalid_actions(self):
        base = new_file("/ok.txt", b"")
        bad = [dict(base, type="rename"), dict(base, fullPath="relative"), dict(base, fullPath="/a//b"),
               dict(base, fullPath="/a/../b"), dict(base, fullPath="/"), dict(base, isFolder="no"),
               dict(base, fileSize=-1), dict(base, fileSize="3"), dict(base, fullPath="/\ud800.txt"),
               dict(base, fullPath="/" + "n" * 256)]
        answer = self.commit(bad + ["not an object"])
        self.assertEqual([(r["status"], r.get("errorNumber")) for r in answer["actions"]],
                         [("error", 10600)] * (len(bad) + 1))
        self.assertEqual(self.service.tree(self.email), {})

    def test_commit_envelope(self):
        self.assertEqual(self.commit([folder("/x")], "0" * 32),
                         {"status": "error", "errorNumber": 10501, "message": "unknown list hash"})
        for body, headers in [(b"{not json", {}), (b'{"hash": "x"}', {}), (b"[1]", {}),
                              (b"\x1f\x8b\x08\x00garbage", {"Content-Encoding": "gzip"})]:
            answer = self.api("POST", "/api/0/commit_actions", body, headers)
            self.assertEqual((answer.status, answer.json["errorNumber"]), (400, 10400), body)
        # The same commit as a multipart form value and as a plain (not compressed) body.
        text = json.dumps({"actions": [folder("/m")], "hash": self.list()["hash"]})
        content_type, body = multipart([("json", text)], [])
        answer = self.api("POST", "/api/0/commit_actions", gzip.compress(body),
                          {"Content-Type": content_type, "Content-Encoding": "gzip"})
        self.assertEqual(answer.json["actions"][0]["status"], "ok")
        self.assertEqual(self.commit([folder("/n")], compress=False)["actions"][0]["status"], "ok")

    def test_answer_hash_never_skips_other_changes(self):
        seen = self.list()["hash"]
        self.service.admin("POST", "put", b"by another client", user=self.email, path="/theirs.txt")
        answer = self.commit([folder("/mine")], seen)
        self.assertEqual(answer["hash"], seen)
        self.assertEqual(sorted(e["fullPath"] for e in self.list(answer["hash"])["contents"]),
                         ["/mine", "/theirs.txt"])
        up_to_date = self.list()["hash"]
        answer = self.commit([folder("/mine2")], up_to_date)
        self.assertNotEqual(answer["hash"], up_to_date)
        self.assertEqual(self.list(answer["hash"])["status"], "nochange")

    def test_concurrent_clients_of_one_account(self):
        def client(index):
            token = self.service.access_token(self.email)
            data = b"client %d" % index
            self.upload(data, token=token)
            for attempt in range(2):
                list_hash = self.service.request("GET", "/api/0/extended_list", token=token).json["hash"]
                body = json.dumps({"actions": [folder("/shared"), new_file("/shared/%d.txt" % index, data)],
                                   "hash": list_hash}).encode()
                answer = self.service.request("POST", "/api/0/commit_actions", body, token=token).json
                statuses.append([r["status"] for r in answer["actions"]])
        statuses = []
        threads = [threading.Thread(target=client, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(statuses, [["ok", "ok"]] * 16)
        self.assertEqual(sorted(self.service.tree(self.email)),
                         ["/shared"] + ["/shared/%d.txt" % i for i in range(8)])
        self.assertEqual(len(self.list()["contents"]), 9)

    def test_quota(self):
        email = self.service.new_user(quota=100)
        token = self.service.access_token(email)
        self.upload(b"a" * 80, token=token)
        self.upload(b"b" * 30, token=token)
        first = new_file("/a", b"a" * 80)
        second = new_file("/b", b"b" * 30)
        hash_ = self.service.request("GET", "/api/0/extended_list", token=token).json["hash"]
        answer = self.service.request(
            "POST", "/api/0/commit_actions", json.dumps({"actions": [first, second], "hash": hash_}).encode(),
            token=token).json
        self.assertEqual([(r["status"], r.get("errorNumber")) for r in answer["actions"]],
                         [("ok", None), ("error", 10750)])
        self.service.admin("POST", "users", {"email": email, "quota": 200})
        answer = self.service.request(
            "POST", "/api/0/commit_actions", json.dumps({"actions": [second], "hash": answer["hash"]}).encode(),
            token=token).json
        self.assertEqual(answer["actions"][0]["status"], "ok")
        self.assertEqual(self.service.token_answer(email, "pw").status, 200)  # password unchanged


if __name__ == "__main__":
    unittest.main()
