"""Each fault kind, by count and by probability, as the agent's transport will meet them."""

import http.client
import socket
import time
import unittest
import urllib.error
import urllib.parse

from support import ServiceTestCase, gcid


class FaultTests(ServiceTestCase):
    DATA = bytes(range(256)) * 64

    def connection(self):
        connection = http.client.HTTPConnection(urllib.parse.urlsplit(self.service.base).netloc, timeout=30)
        self.addCleanup(connection.close)
        return connection

    def fault(self, **rule):
        answer = self.service.admin("POST", "fault", rule)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json["id"]

    def test_status_by_count(self):
        self.fault(route="/api/0/extended_list", kind="status", status=503, count=2)
        self.fault(route="/api/0/commit_actions", kind="status", status=200, errorNumber=10501)
        statuses = [self.api("GET", "/api/0/extended_list").status for _ in range(3)]
        self.assertEqual(statuses, [503, 503, 200])
        commit = self.api("POST", "/api/0/commit_actions", b'{"actions": [], "hash": "x"}').json
        self.assertEqual((commit["status"], commit["errorNumber"]), ("error", 10501))
        rules = self.service.admin("GET", "fault").json["rules"]
        self.assertEqual([(r["fired"], r["count"]) for r in rules], [(2, 0), (1, 0)])

    def test_probability_and_method(self):
        self.fault(route="/api/0/*", kind="status", probability=0.5, seed=11)
        statuses = [self.api("GET", "/api/0/extended_list").status for _ in range(40)]
        self.assertTrue(0 < statuses.count(500) < 40, statuses)
        self.service.admin("DELETE", "fault")  # the same seed replays the same sequence
        self.fault(route="/api/0/*", kind="status", probability=0.5, seed=11)
        self.assertEqual([self.api("GET", "/api/0/extended_list").status for _ in range(40)], statuses)
        self.service.admin("DELETE", "fault")
        self.fault(route="/dl/*", method="HEAD", kind="status", status=500, probability=1)
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/f")
        self.assertEqual(self.service.request("GET", "/dl/" + gcid(self.DATA)).status, 200)
        self.assertEqual(self.service.request("HEAD", "/dl/" + gcid(self.DATA)).status, 500)
        self.service.admin("DELETE", "fault")
        self.assertEqual(self.service.request("HEAD", "/dl/" + gcid(self.DATA)).status, 200)

    def test_drop_cuts_the_body(self):
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/f")
        self.fault(route="/dl/*", kind="drop", after_bytes=1000)
        connection = self.connection()
        connection.request("GET", "/dl/" + gcid(self.DATA))
        answer = connection.getresponse()
        self.assertEqual(int(answer.headers["Content-Length"]), len(self.DATA))
        with self.assertRaises(http.client.IncompleteRead) as caught:
            answer.read()
        self.assertEqual(caught.exception.partial, self.DATA[:1000])
        # Resuming where the cut happened gives the rest.
        rest = self.service.request("GET", "/dl/" + gcid(self.DATA), headers={"Range": "bytes=1000-"})
        self.assertEqual(rest.body, self.DATA[1000:])

    def test_drop_before_or_after_a_commit_is_applied(self):
        action = {"type": "new", "fullPath": "/d", "isFolder": True, "fileSize": 0,
                  "gcid": "F" * 40, "oldGcid": "F" * 40}
        self.fault(route="/api/0/commit_actions", kind="drop", before=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, urllib.error.URLError)):
            self.commit([action])
        self.assertEqual(self.service.tree(self.email), {})
        self.fault(route="/api/0/commit_actions", kind="drop")
        with self.assertRaises(http.client.IncompleteRead):
            self.commit([action])
        self.assertIn("/d", self.service.tree(self.email))

    def test_corrupt_flips_one_byte(self):
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/f")
        self.fault(route="/dl/*", kind="corrupt")
        body = self.service.request("GET", "/dl/" + gcid(self.DATA)).body
        self.assertEqual(len(body), len(self.DATA))
        self.assertEqual(sum(a != b for a, b in zip(body, self.DATA)), 1)
        self.assertNotEqual(gcid(body), gcid(self.DATA))
        self.assertEqual(self.service.request("GET", "/dl/" + gcid(self.DATA)).body, self.DATA)

    def test_delay(self):
        self.fault(route="/auth/0/app_update", kind="delay", seconds=0.3)
        started = time.monotonic()
        answer = self.service.request("GET", "/auth/0/app_update?platform=linux&appVersion=9")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual(answer.json["status"], "nochange")

    def test_expire_token(self):
        self.fault(route="/api/0/extended_list", kind="expire_token")
        self.assertEqual(self.api("GET", "/api/0/extended_list").status, 401)
        # The token really expired: other routes refuse it too, a new one works.
        self.assertEqual(self.api("GET", "/api/0/website_login").status, 401)
        self.assertEqual(self.api("GET", "/api/0/extended_list",
                                  token=self.service.access_token(self.email)).status, 200)

    def test_stats_count_answers_per_route_and_status(self):
        self.service.admin("DELETE", "stats")
        self.fault(route="/dl/*", kind="status", status=503)
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/f")
        for _ in range(2):
            self.service.request("GET", "/dl/" + gcid(self.DATA))
        self.api("GET", "/api/0/extended_list", token="bad")
        routes = self.service.admin("DELETE", "stats").json["routes"]
        self.assertEqual(routes, {"GET /dl/*": {"503": 1, "200": 1}, "GET /api/0/extended_list": {"401": 1}})
        self.assertEqual(self.service.admin("GET", "stats").json["routes"], {})

    def test_malformed_requests_leave_the_server_working(self):
        connection = self.connection()
        for method, path in [("PATCH", "/api/0/extended_list"), ("POST", "/dl/" + "F" * 40),
                             ("GET", "/no/such/route"), ("DELETE", "/auth/0/token")]:
            connection.request(method, path, body=b"ignored")
            answer = connection.getresponse()
            answer.read()
            self.assertIn(answer.status, (404, 405, 501), (method, path))
        url = urllib.parse.urlsplit(self.service.base)
        with socket.create_connection((url.hostname, url.port)) as raw:
            raw.sendall(b"NONSENSE\r\n\r\n")
            self.assertIn(b" 400 ", raw.recv(1000))
        self.assertEqual(self.api("GET", "/api/0/extended_list").status, 200)

    def test_redirect_names_any_origin(self):
        target = self.service.base.replace("127.0.0.1", "localhost") + "/auth/0/token"
        self.fault(route="/auth/0/token", method="POST", kind="redirect", location=target)
        answer = self.service.form("/auth/0/token", {"grant_type": "password"})
        self.assertEqual((answer.status, answer.headers["Location"]), (307, target))
        self.fault(route="/api/0/extended_list", kind="redirect", status=302, location="http://127.0.0.1:1/x")
        self.assertEqual(self.api("GET", "/api/0/extended_list").status, 302)
        self.assertEqual(self.api("GET", "/api/0/extended_list").status, 200)

    def test_endless_body_goes_on_until_the_client_hangs_up(self):
        self.fault(route="/api/0/extended_list", kind="endless")
        connection = self.connection()
        connection.request("GET", "/api/0/extended_list")
        answer = connection.getresponse()
        self.assertEqual(answer.status, 200)
        self.assertIsNone(answer.headers["Content-Length"])
        self.assertEqual(len(answer.read(8 << 20)), 8 << 20)
        connection.close()
        self.assertEqual(self.api("GET", "/api/0/extended_list").status, 200)

    def test_pad_sends_more_than_the_file(self):
        self.service.admin("POST", "put", self.DATA, user=self.email, path="/f")
        self.fault(route="/dl/*", kind="pad", extra_bytes=5000)
        body = self.service.request("GET", "/dl/" + gcid(self.DATA)).body
        self.assertEqual(len(body), len(self.DATA) + 5000)
        self.assertEqual(body[:len(self.DATA)], self.DATA)
        self.assertEqual(self.service.request("GET", "/dl/" + gcid(self.DATA)).body, self.DATA)

    def test_bad_rules_are_refused(self):
        for rule in ({"kind": "explode"}, {"kind": "status", "count": 0}, {"kind": "drop", "probability": 2},
                     {"kind": "status", "status": 99}, {"kind": "redirect"}, {"kind": "pad", "extra_bytes": -1},
                     [1]):
            self.assertEqual(self.service.admin("POST", "fault", rule).status, 400, rule)


if __name__ == "__main__":
    unittest.main()


class RequestLogTests(ServiceTestCase):
    def test_every_request_is_noted_with_its_time_even_unanswered(self):
        self.service.admin("DELETE", "requests")
        answer = self.service.admin("POST", "fault", {"route": "/api/0/extended_list", "kind": "drop",
                                                      "before": True})
        self.assertEqual(answer.status, 200, answer.body)
        with self.assertRaises(Exception):
            self.api("GET", "/api/0/extended_list")  # cut without an answer
        self.api("GET", "/api/0/extended_list")
        self.service.request("GET", "/dl/" + "0" * 40)
        noted = self.service.admin("GET", "requests").json["requests"]
        self.assertEqual([(r["method"], r["path"]) for r in noted if r["path"] != "/auth/0/token"],
                         [("GET", "/api/0/extended_list")] * 2 + [("GET", "/dl/" + "0" * 40)])
        times = [r["t"] for r in noted]
        self.assertEqual(times, sorted(times))
        lists = self.service.request("GET", "/_admin/requests?route=/api/*").json["requests"]
        self.assertEqual(len(lists), 2)
        self.assertEqual(len(self.service.admin("DELETE", "requests").json["requests"]), len(noted))
        self.assertEqual(self.service.admin("GET", "requests").json["requests"], [])
