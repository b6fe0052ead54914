"""Uploads hashed by the service, downloads with Range, the update check and the website."""

import http.client
import json
import random
import unittest
import urllib.parse

from support import ServiceTestCase, gcid, multipart


class UploadTests(ServiceTestCase):
    def test_upload_in_the_agent_layout_is_hashed_by_the_service(self):
        data = random.Random(1).randbytes(4 * 1024 * 1024 + 4097)  # two blocks
        answer = self.upload(data, name="big file.bin")
        self.assertEqual(answer.status, 200, answer.body)
        self.assertNotEqual(answer.headers.get("Connection"), "close")  # the whole body was read
        self.assertEqual(answer.json["gcid"], gcid(data))
        self.assertEqual(answer.json["fileSize"], len(data))
        self.assertEqual(len(answer.json["cidList"]), 2)
        download = self.service.request("GET", "/dl/" + gcid(data))
        self.assertEqual(download.body, data)

    def test_upload_with_other_fields_and_a_chunked_body(self):
        data = b"\r\n--0xVoReLbOuNdArY-looks-like-a-boundary\r\n" * 100
        content_type, body = multipart([("note", "x")], [("file", "a.txt", data)])
        connection = http.client.HTTPConnection(urllib.parse.urlsplit(self.service.base).netloc, timeout=30)
        self.addCleanup(connection.close)
        chunks = (body[i:i + 1000] for i in range(0, len(body), 1000))
        connection.request("POST", "/upload/0/optimized_upload", chunks, encode_chunked=True,
                           headers={"Content-Type": content_type, "Authorization": "Bearer " + self.token,
                                    "Transfer-Encoding": "chunked"})
        answer = connection.getresponse()
        self.assertEqual((answer.status, json.loads(answer.read())["gcid"]), (200, gcid(data)))

    def test_malformed_uploads(self):
        content_type, body = multipart([("other", "x")], [])
        cases = [(body, content_type), (b"raw bytes", "application/octet-stream"),
                 (b"--nope\r\n", "multipart/form-data; boundary=0xVoReLbOuNdArY-1"),
                 (multipart([], [("file", "a", b"abc")])[1][:-10], "multipart/form-data; boundary=x")]
        for data, kind in cases:
            with self.subTest(kind=kind, data=data[:20]):
                answer = self.api("POST", "/upload/0/optimized_upload", data, {"Content-Type": kind})
                self.assertEqual((answer.status, answer.json["errorNumber"]), (400, 10400))


class DownloadTests(ServiceTestCase):
    DATA = bytes(range(256)) * 40  # 10240 bytes

    def setUp(self):
        super().setUp()
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/d.bin")
        self.path = "/dl/" + gcid(self.DATA)

    def test_ranges(self):
        size = len(self.DATA)
        cases = [(None, 200, None, self.DATA),
                 ("bytes=1000-", 206, "bytes 1000-10239/10240", self.DATA[1000:]),
                 ("bytes=10-19", 206, "bytes 10-19/10240", self.DATA[10:20]),
                 ("bytes=-100", 206, "bytes 10140-10239/10240", self.DATA[-100:]),
                 ("bytes=10000-99999", 206, "bytes 10000-10239/10240", self.DATA[10000:]),
                 ("bytes=10240-", 416, "bytes */10240", b""),
                 ("bytes=0-1,5-6", 200, None, self.DATA), ("pages=1-2", 200, None, self.DATA)]
        for header, status, content_range, body in cases:
            with self.subTest(range=header):
                answer = self.service.request("GET", self.path, headers={"Range": header} if header else {})
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.headers.get("Content-Range"), content_range)
                self.assertEqual(answer.body, body)
        self.assertEqual(int(self.service.request("HEAD", self.path).headers["Content-Length"]), size)

    def test_lower_case_gcid_and_unknown_content(self):
        self.assertEqual(self.service.request("GET", self.path.lower()).body, self.DATA)
        for path in ("/dl/" + "0" * 40, "/dl/not-a-gcid", "/dl/"):
            self.assertEqual(self.service.request("GET", path).status, 404, path)

    def test_list_templates_lead_to_the_content(self):
        answer = self.list()
        entry = answer["contents"][0]
        url = answer["hostList"][entry["hostId"]].replace("__GCID__", entry["gcid"])
        self.assertEqual(self.service.request("GET", urllib.parse.urlsplit(url).path).body, self.DATA)


class AppUpdateAndWebsiteTests(ServiceTestCase):
    def test_update_check(self):
        self.service.admin("POST", "app_update", {"newAppVersion": "1.2.0", "link": "https://example.test/get"})
        for version, expected in [("1.1.9", "updateneeded"), ("1.2.0", "nochange"), ("1.10", "nochange")]:
            answer = self.service.request("GET", "/auth/0/app_update?platform=linux&appVersion=" + version)
            self.assertEqual(answer.json["status"], expected, version)
        answer = self.service.request("GET", "/auth/0/app_update?platform=linux&appVersion=0.9").json
        self.assertEqual(answer, {"status": "updateneeded", "newAppVersion": "1.2.0",
                                  "link": "https://example.test/get"})
        for query in ("?platform=linux", "?appVersion=1.0", "?platform=linux&appVersion=beta"):
            self.assertEqual(self.service.request("GET", "/auth/0/app_update" + query).status, 400, query)

    def test_website_login_link_signs_in_once(self):
        self.service.admin("POST", "put", b"<b>x</b>", user=self.email, path="/<script>.txt")
        unsigned = self.service.request("GET", "/")
        self.assertIn(b'action="/login"', unsigned.body)
        link = self.api("GET", "/api/0/website_login").json["link"]
        self.assertTrue(link.startswith(self.service.base + "/"))
        enter = self.service.request("GET", urllib.parse.urlsplit(link).path + "?" + urllib.parse.urlsplit(link).query)
        self.assertEqual(enter.status, 303)
        cookie = enter.headers["Set-Cookie"].split(";")[0]
        home = self.service.request("GET", "/", headers={"Cookie": cookie})
        self.assertIn(b"/&lt;script&gt;.txt", home.body)
        self.assertNotIn(b"<script>", home.body)
        again = self.service.request("GET", urllib.parse.urlsplit(link).path + "?" + urllib.parse.urlsplit(link).query)
        self.assertEqual(again.status, 400)
        for page in ("/register/reg", "/card"):
            self.assertEqual(self.service.request("GET", page).status, 200, page)

    def test_registration_creates_an_account(self):
        answer = self.service.form("/register/reg", {"email": "fresh-reg@vorel.test", "password": "secret"})
        self.assertEqual(answer.status, 303)
        self.assertEqual(self.service.token_answer("fresh-reg@vorel.test", "secret").status, 200)
        again = self.service.form("/register/reg", {"email": "fresh-reg@vorel.test", "password": "other"})
        self.assertEqual(again.status, 409)
        self.assertEqual(self.service.token_answer("fresh-reg@vorel.test", "other").status, 400)


if __name__ == "__main__":
    unittest.main()
