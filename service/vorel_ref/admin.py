"""The admin interface for tests and the demo (loopback clients only): accounts, the tree as
a snapshot, changes made as another client would make them (so the agent sees them in its next
list), expiring tokens, the update offer, and fault rules.
Thread: the request's handler thread.
"""

import fnmatch
import json

from .commit import valid_path
from .faults import FaultError
from .httpio import BodyError, decoded_chunks, read_body

BODY_LIMIT = 64 * 1024 ** 3


def _fail(h, status, message):
    h.send_json(status, {"status": "error", "message": message})


def _json_body(h):
    data = read_body(h, 1024 * 1024)
    try:
        return json.loads(data.decode("utf-8")) if data else {}
    except (UnicodeDecodeError, ValueError):
        raise BodyError(400, "the body is not JSON")


def _user(h):
    email = h.param("user")
    row = h.app.store.user_by_email(email) if email else None
    if row is None:
        _fail(h, 404, "no such user")
    return row


def _path(h):
    path = h.param("path")
    if not valid_path(path):
        _fail(h, 400, "path must be an absolute remote path such as /folder/file.txt")
        return None
    return path


def tree(h):
    user = _user(h)
    if user is None:
        return
    store = h.app.store
    with store.lock:
        files = {row["path"]: {"isFolder": bool(row["is_folder"]), "fileSize": row["size"],
                               "gcid": row["gcid"]} for row in store.live_entries(user["id"])}
        revision, list_hash = store.head(user["id"])
        used = store.space_used(user["id"])
    h.send_json(200, {"files": files, "hash": list_hash, "revision": revision, "spaceUsed": used,
                      "spaceQuota": user["quota"]})


def put(h):
    user = _user(h)
    path = user and _path(h)
    if not path:
        return
    writer = h.app.blobs.writer()
    try:
        for data in decoded_chunks(h, BODY_LIMIT):
            writer.write(data)
    except BaseException:
        writer.discard()
        raise
    gcid, cids, size = writer.commit()
    with h.app.store.batch(user["id"]) as batch:
        current = batch.live(path)
        if current and current["is_folder"]:
            return _fail(h, 409, "a folder exists at this path")
        if batch.blocking_ancestor(path):
            return _fail(h, 409, "a parent of this path is a file")
        if not current or current["gcid"] != gcid or current["size"] != size:
            batch.put(path, False, size, gcid)  # saving the same content again changes nothing
    h.send_json(200, {"status": "ok", "gcid": gcid, "fileSize": size, "cidList": cids,
                      "hash": h.app.store.head(user["id"])[1]})


def mkdir(h):
    user = _user(h)
    path = user and _path(h)
    if not path:
        return
    with h.app.store.batch(user["id"]) as batch:
        current = batch.live(path)
        if current and not current["is_folder"]:
            return _fail(h, 409, "a file exists at this path")
        if batch.blocking_ancestor(path):
            return _fail(h, 409, "a parent of this path is a file")
        if not current:
            batch.put(path, True)
    h.send_json(200, {"status": "ok", "hash": h.app.store.head(user["id"])[1]})


def delete(h):
    user = _user(h)
    path = user and _path(h)
    if not path:
        return
    with h.app.store.batch(user["id"]) as batch:
        if not batch.live(path):
            return _fail(h, 404, "nothing at this path")
        batch.delete(path)
    h.send_json(200, {"status": "ok", "hash": h.app.store.head(user["id"])[1]})


def users(h):
    store = h.app.store
    if h.method == "POST":
        account = _json_body(h)
        email = account.get("email") or h.param("email")
        password = account.get("password") or h.param("password")
        quota = account.get("quota", h.param("quota"))
        try:
            quota = None if quota is None else int(quota)
        except (TypeError, ValueError):
            return _fail(h, 400, "quota is a number of bytes")
        existing = store.user_by_email(email) if isinstance(email, str) and email else None
        if existing and password is None:
            if quota is not None:
                store.set_quota(existing["id"], quota)
        elif not isinstance(email, str) or not email or not isinstance(password, str):
            return _fail(h, 400, "email and password are required for a new account")
        else:
            store.ensure_user(email, password, quota)
    h.send_json(200, {"status": "ok", "users": [
        {"email": row["email"], "spaceQuota": row["quota"], "spaceUsed": store.space_used(row["id"])}
        for row in store.users()]})


def fault(h):
    faults = h.app.faults
    if h.method == "DELETE":
        faults.clear()
    elif h.method == "POST":
        try:
            rule_id = faults.add(_json_body(h))
        except FaultError as error:
            return _fail(h, 400, str(error))
        return h.send_json(200, {"status": "ok", "id": rule_id})
    h.send_json(200, {"status": "ok", "rules": faults.list()})


def fault_clear(h):
    h.app.faults.clear()
    h.send_json(200, {"status": "ok", "rules": []})


def expire_tokens(h):
    user_id = None
    if h.param("user"):
        user = _user(h)
        if user is None:
            return
        user_id = user["id"]
    h.app.store.expire_access_tokens(user_id)
    h.send_json(200, {"status": "ok"})


def app_update(h):
    release = _json_body(h) if h.method == "POST" else {}
    if release:
        version, link = release.get("newAppVersion"), release.get("link")
        if not isinstance(version, str) or not isinstance(link, str):
            return _fail(h, 400, "newAppVersion and link are texts")
        h.app.set_app_release(version, link)
    version, link = h.app.app_release()
    h.send_json(200, {"status": "ok", "newAppVersion": version, "link": link})


def requests(h):
    """The requests that arrived, oldest first, those whose path matches `route` (shell-style)
    when it is given; DELETE also forgets them."""
    pattern = h.param("route")
    noted = h.app.requests(reset=h.method == "DELETE")
    if pattern:
        noted = [r for r in noted if fnmatch.fnmatchcase(r["path"], pattern)]
    h.send_json(200, {"status": "ok", "requests": noted})


def stats(h):
    h.send_json(200, {"status": "ok", "routes": h.app.stats(reset=h.method == "DELETE")})


ROUTES = {
    "/_admin/stats": {"GET": stats, "DELETE": stats},
    "/_admin/requests": {"GET": requests, "DELETE": requests},
    "/_admin/tree": {"GET": tree},
    "/_admin/put": {"POST": put},
    "/_admin/mkdir": {"POST": mkdir},
    "/_admin/delete": {"POST": delete},
    "/_admin/users": {"GET": users, "POST": users},
    "/_admin/fault": {"GET": fault, "POST": fault, "DELETE": fault},
    "/_admin/fault/clear": {"POST": fault_clear},
    "/_admin/expire_tokens": {"POST": expire_tokens},
    "/_admin/app_update": {"GET": app_update, "POST": app_update},
}


def handle(h):
    methods = ROUTES.get(h.route)
    if methods is None:
        return _fail(h, 404, "no such admin route")
    function = methods.get(h.method)
    if function is None:
        return h.send_json(405, {"status": "error", "message": "method not allowed"},
                           {"Allow": ", ".join(sorted(methods))})
    function(h)
