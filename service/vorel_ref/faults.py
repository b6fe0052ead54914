"""Fault injection for tests: rules added through the admin interface that make matching
requests fail the way real networks and services do.

A rule matches a route pattern (shell-style, on the path without query, optionally a method)
and fires for its next `count` matches or with a `probability` on each match. Kinds:
  status        answer at once with `status` (default 500) and an error envelope or `body`
  drop          handle the request, then cut the connection after `after_bytes` of the answer
                body (default: half of it), so the client sees a body that ends early; with
                `before` true, cut it without handling the request or answering at all
  delay         wait `seconds` before handling (combines with any other rule that fires)
  corrupt       handle the request, then flip one byte in the middle of the answer body
  expire_token  expire the request's bearer token before it is checked (the answer is 401)
  redirect      answer at once with `status` (default 307) and "Location: <location>", which may
                name another origin (another port, "localhost" for 127.0.0.1, another scheme)
  endless       answer `status` (default 200) with no length and a body that never ends, until
                the client hangs up
  pad           handle the request, then send `extra_bytes` (default 1 MiB) more than the answer
                had, with a "Content-Length" that counts them (a download of the wrong size)
Thread-safe: rules are read and counted under one lock from every request thread.
"""

import fnmatch
import random
import threading

KINDS = ("status", "drop", "delay", "corrupt", "expire_token", "redirect", "endless", "pad")


class FaultError(ValueError):
    pass


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1

    def add(self, given):
        if not isinstance(given, dict):
            raise FaultError("a fault rule is a JSON object")
        kind = given.get("kind")
        if kind not in KINDS:
            raise FaultError("kind must be one of %s" % ", ".join(KINDS))
        route = given.get("route", "*")
        method = given.get("method")
        count = given.get("count")
        probability = given.get("probability")
        if not isinstance(route, str) or (method is not None and not isinstance(method, str)):
            raise FaultError("route and method are texts")
        if count is not None and (not isinstance(count, int) or isinstance(count, bool) or count < 1):
            raise FaultError("count is a positive integer")
        if probability is not None and (not isinstance(probability, (int, float))
                                        or isinstance(probability, bool)
                                        or not 0 <= probability <= 1):
            raise FaultError("probability is a number from 0 to 1")
        status = given.get("status", {"redirect": 307, "endless": 200}.get(kind, 500))
        if not isinstance(status, int) or not 100 <= status <= 599:
            raise FaultError("status is an HTTP status code")
        location = given.get("location")
        if kind == "redirect" and (not isinstance(location, str) or not location):
            raise FaultError("a redirect needs a location text")
        for key in ("seconds", "after_bytes", "extra_bytes"):
            value = given.get(key)
            if value is not None and (not isinstance(value, (int, float)) or value < 0):
                raise FaultError("%s is a non-negative number" % key)
        if count is None and probability is None:
            count = 1
        rule = {
            "route": route, "method": method.upper() if method else None, "kind": kind,
            "status": status, "body": given.get("body"), "errorNumber": given.get("errorNumber", 0),
            "seconds": float(given.get("seconds", 1.0)), "after_bytes": given.get("after_bytes"),
            "before": bool(given.get("before", False)), "location": location,
            "extra_bytes": int(given.get("extra_bytes", 1 << 20)),
            "count": count, "probability": 1.0 if probability is None else float(probability),
            "fired": 0,
        }
        with self._lock:
            rule["id"] = self._next_id
            self._next_id += 1
            rule["_random"] = random.Random(given.get("seed"))
            self._rules.append(rule)
        return rule["id"]

    def clear(self):
        with self._lock:
            self._rules.clear()

    def list(self):
        """Every rule with what is left of its count and how often it fired."""
        with self._lock:
            return [{k: v for k, v in rule.items() if not k.startswith("_")} for rule in self._rules]

    def fire(self, method, path):
        """The rules that fire for this request (each counted once), in the order added."""
        fired = []
        with self._lock:
            for rule in self._rules:
                if rule["count"] == 0:
                    continue
                if rule["method"] and rule["method"] != method:
                    continue
                if not fnmatch.fnmatchcase(path, rule["route"]):
                    continue
                if rule["_random"].random() >= rule["probability"]:
                    continue
                rule["fired"] += 1
                if rule["count"] is not None:
                    rule["count"] -= 1
                fired.append(dict(rule))
        return fired
