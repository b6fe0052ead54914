"""Token grants, expiry and the 401 of signed routes, and the authorization-code flow."""

import http.client
import json
import re
import time
import unittest
import urllib.parse

from support import CLIENT_ID, CLIENT_SECRET, Service, ServiceTestCase

SIGNED = [("GET", "/api/0/extended_list"), ("POST", "/api/0/commit_actions"),
          ("GET", "/api/0/website_login"), ("POST", "/upload/0/optimized_upload")]


class TokenTests(ServiceTestCase):
    def test_password_grant(self):
        answer = self.service.token_answer(self.email, "pw")
        self.assertEqual(answer.status, 200)
        self.assertEqual(sorted(answer.json), ["access_token", "expires_in", "refresh_token", "token_type"])
        self.assertEqual((answer.json["expires_in"], answer.json["token_type"]), (3600, "Bearer"))
        self.assertEqual(self.api("GET", "/api/0/extended_list", token=answer.json["access_token"]).status, 200)

    def test_refused_grants(self):
        cases = [({"password": "wrong"}, "invalid_grant"), ({"username": "nobody@vorel.test"}, "invalid_grant"),
                 ({"client_secret": "0" * 32}, "invalid_client"), ({"client_id": "x"}, "invalid_client"),
                 ({"grant_type": "client_credentials"}, "unsupported_grant_type"),
                 ({"grant_type": ""}, "invalid_request"),
                 ({"grant_type": "refresh_token", "refresh_token": ""}, "invalid_grant"),
                 ({"grant_type": "refresh_token", "refresh_token": "made-up"}, "invalid_grant"),
                 ({"grant_type": "authorization_code", "code": "made-up",
                   "redirect_uri": "urn:ietf:wg:oauth:2.0:oob"}, "invalid_grant")]
        for overrides, error in cases:
            with self.subTest(overrides=overrides):
                answer = self.service.token_answer(self.email, "pw", overrides)
                self.assertEqual((answer.status, answer.json["error"]), (400, error))
                self.assertNotIn("access_token", answer.json)
        self.assertEqual(self.service.request("GET", "/auth/0/token").status, 405)

    def test_signed_routes_refuse_missing_unknown_and_expired_tokens(self):
        expired = self.service.access_token(self.email)
        self.service.admin("POST", "expire_tokens", user=self.email)
        for method, path in SIGNED:
            for token in (None, "unknown-token", expired):
                with self.subTest(path=path, token=token):
                    answer = self.service.request(method, path, b"{}" if method == "POST" else None, token=token)
                    self.assertEqual(answer.status, 401)
                    self.assertIn("Bearer", answer.headers["WWW-Authenticate"])
                    self.assertEqual(answer.json["errorNumber"], 10401)
        wrong_scheme = self.service.request("GET", "/api/0/extended_list",
                                            headers={"Authorization": "Basic " + expired})
        self.assertEqual(wrong_scheme.status, 401)

    def test_refused_upload_still_reads_the_body_and_keeps_the_connection(self):
        connection = http.client.HTTPConnection(urllib.parse.urlsplit(self.service.base).netloc, timeout=30)
        self.addCleanup(connection.close)
        body = b"x" * (3 * 1024 * 1024)
        connection.request("POST", "/upload/0/optimized_upload", body,
                           {"Authorization": "Bearer expired", "Content-Type": "multipart/form-data; boundary=b"})
        answer = connection.getresponse()
        self.assertEqual((answer.status, json.loads(answer.read())["errorNumber"]), (401, 10401))
        self.assertNotEqual(answer.headers.get("Connection"), "close")
        connection.request("GET", "/auth/0/app_update?platform=linux&appVersion=9")
        self.assertEqual(connection.getresponse().status, 200)

    def test_refresh_grant_gives_a_new_access_token(self):
        first = self.service.token_answer(self.email, "pw").json
        self.service.admin("POST", "expire_tokens", user=self.email)
        refreshed = []
        for _ in range(2):  # refreshes queued with the same refresh token all succeed
            answer = self.service.form("/auth/0/token", {
                "grant_type": "refresh_token", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                "redirect_uri": "urn:ietf:wg:oauth:2.0:oob", "refresh_token": first["refresh_token"]})
            self.assertEqual(answer.status, 200, answer.body)
            refreshed.append(answer.json)
        self.assertNotEqual(refreshed[0]["access_token"], first["access_token"])
        self.assertEqual(refreshed[1]["refresh_token"], first["refresh_token"])
        for answer in refreshed:
            self.assertEqual(self.api("GET", "/api/0/extended_list", token=answer["access_token"]).status, 200)
        self.assertEqual(self.api("GET", "/api/0/extended_list", token=first["access_token"]).status, 401)


class LifetimeTests(unittest.TestCase):
    def test_access_token_expires_after_its_lifetime(self):
        service = Service(args=["--user", "short@vorel.test:pw", "--token-lifetime", "2"]).start()
        self.addCleanup(service.cleanup)
        answer = service.token_answer("short@vorel.test", "pw").json
        self.assertEqual(answer["expires_in"], 2)
        token = answer["access_token"]
        self.assertEqual(service.request("GET", "/api/0/extended_list", token=token).status, 200)
        time.sleep(2.2)
        self.assertEqual(service.request("GET", "/api/0/extended_list", token=token).status, 401)


class AuthorizationCodeTests(ServiceTestCase):
    QUERY = "?response_type=code&client_id=%s&redirect_uri=urn:ietf:wg:oauth:2.0:oob" % CLIENT_ID

    def test_code_flow(self):
        page = self.service.request("GET", "/auth/0/auth" + self.QUERY)
        self.assertEqual(page.status, 200)
        self.assertIn(b'name="password"', page.body)
        fields = {"response_type": "code", "client_id": CLIENT_ID,
                  "redirect_uri": "urn:ietf:wg:oauth:2.0:oob", "email": self.email, "password": "bad"}
        self.assertEqual(self.service.form("/auth/0/auth", fields).status, 400)
        granted = self.service.form("/auth/0/auth", dict(fields, password="pw"))
        self.assertEqual(granted.status, 200)
        code = re.search(rb"<title>Success code=([^<]+)</title>", granted.body).group(1).decode()
        exchange = {"grant_type": "authorization_code", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                    "redirect_uri": "urn:ietf:wg:oauth:2.0:oob", "code": code}
        answer = self.service.form("/auth/0/token", exchange)
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(self.api("GET", "/api/0/extended_list", token=answer.json["access_token"]).status, 200)
        self.assertEqual(self.service.form("/auth/0/token", exchange).json["error"], "invalid_grant")

    def test_bad_authorization_requests(self):
        for query in ("?response_type=code&client_id=other&redirect_uri=urn:ietf:wg:oauth:2.0:oob",
                      "?response_type=token&client_id=%s&redirect_uri=urn:ietf:wg:oauth:2.0:oob" % CLIENT_ID,
                      "?response_type=code&client_id=%s&redirect_uri=%s" % (
                          CLIENT_ID, urllib.parse.quote("http://evil.example/", safe=""))):
            self.assertEqual(self.service.request("GET", "/auth/0/auth" + query).status, 400, query)


if __name__ == "__main__":
    unittest.main()
