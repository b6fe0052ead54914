"""The signed API routes (list, commit, upload, website login), the download hosts and the
update check. Every answer but a download is a JSON object with a "status" member.
Thread: the request's handler thread.
"""

import gzip
import json
import re
from urllib.parse import parse_qs

from .commit import ERR_BAD_REQUEST, ERR_QUOTA_EXCEEDED, ERR_UNKNOWN_HASH
from .gcid import NIL_GCID, is_hex40
from .httpio import CHUNK, BodyError, decoded_chunks, header_params, parse_multipart

COMMIT_LIMIT = 64 * 1024 * 1024
UPLOAD_LIMIT = 64 * 1024 ** 3
TICKET_LIFETIME = 120


def _entry(row, host_count):
    gcid = row["gcid"]
    host = int(gcid[:2], 16) % host_count if not row["is_folder"] and gcid != NIL_GCID else 0
    return {"fullPath": row["path"], "isFolder": bool(row["is_folder"]), "fileSize": row["size"],
            "gcid": gcid, "hostId": host, "deleted": bool(row["deleted"])}


def extended_list(h):
    user = h.require_user()
    if user is None:
        return
    store = h.app.store
    sent_hash = h.param("hash")
    with store.lock:  # head and entries from one consistent state
        revision, head_hash = store.head(user)
        if sent_hash:
            since = store.revision_of_hash(user, sent_hash)
            if since is None:
                return h.send_json(200, {"status": "error", "errorNumber": ERR_UNKNOWN_HASH,
                                         "message": "unknown list hash"})
            if since == revision:
                return h.send_json(200, {"status": "nochange", "hash": head_hash})
            rows = store.changes_since(user, since)
        else:
            rows = store.live_entries(user)
        used = store.space_used(user)
        quota = store.user(user)["quota"]
    hosts = h.app.host_list
    h.send_json(200, {"status": "ok", "hash": head_hash,
                      "contents": [_entry(row, len(hosts)) for row in rows],
                      "hostList": hosts, "spaceUsed": used, "spaceQuota": quota})


def _strict_json(data):
    def refuse(name):
        raise ValueError("%s is not JSON" % name)
    return json.loads(data.decode("utf-8"), parse_constant=refuse)


class _Collector:
    """Sink for a small multipart value."""

    def __init__(self, limit):
        self.data = bytearray()
        self.limit = limit

    def write(self, data):
        self.data += data
        if len(self.data) > self.limit:
            raise BodyError(413, "form value too large")


def _commit_body(h):
    """The decoded commit object: raw JSON (gzip or not) or a JSON value of a multipart form."""
    content_type, params = header_params(h.headers.get("Content-Type"))
    candidates = []
    if content_type == "multipart/form-data":
        parts = []

        def open_part(name, filename, headers):
            parts.append((name, _Collector(COMMIT_LIMIT)))
            return parts[-1][1]
        parse_multipart(decoded_chunks(h, COMMIT_LIMIT), params.get("boundary"), open_part)
        preferred = ("json", "body", "commit", "actions")
        parts.sort(key=lambda part: 0 if part[0] in preferred else 1)
        candidates = [bytes(collector.data) for _, collector in parts]
    else:
        raw = b"".join(decoded_chunks(h, COMMIT_LIMIT))
        if raw[:2] == b"\x1f\x8b" and "Content-Encoding" not in h.headers:
            try:
                raw = gzip.decompress(raw)
            except (OSError, EOFError):
                raise BodyError(400, "body is not valid gzip")
        candidates = [raw]
        if content_type == "application/x-www-form-urlencoded":
            try:
                form = parse_qs(raw.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
                candidates += [values[-1].encode("utf-8") for values in form.values()]
            except (UnicodeDecodeError, ValueError):
                pass
    for data in candidates:
        try:
            return _strict_json(data)
        except (UnicodeDecodeError, ValueError):
            continue
    raise BodyError(400, "the commit body is not JSON")


def commit_actions(h):
    user = h.require_user()
    if user is None:
        return
    status, answer = h.app.committer.commit(user, _commit_body(h))
    h.send_json(status, answer)


def optimized_upload(h):
    user = h.require_user()
    if user is None:
        return
    content_type, params = header_params(h.headers.get("Content-Type"))
    if content_type != "multipart/form-data":
        return h.send_json(400, {"status": "error", "errorNumber": ERR_BAD_REQUEST,
                                 "message": "an upload is a multipart form with a \"file\" field"})
    blobs = h.app.blobs
    writers = []

    def open_part(name, filename, headers):
        if name != "file":
            return _Collector(64 * 1024)
        if writers:
            raise BodyError(400, "more than one \"file\" field")
        writers.append(blobs.writer())
        return writers[0]
    try:
        parse_multipart(decoded_chunks(h, UPLOAD_LIMIT), params.get("boundary"), open_part)
    except BaseException:
        for writer in writers:
            writer.discard()
        raise
    if not writers:
        return h.send_json(400, {"status": "error", "errorNumber": ERR_BAD_REQUEST,
                                 "message": "the form has no \"file\" field"})
    # Usage grows only when a commit places the content; an upload that can never fit is refused.
    if writers[0].size > h.app.store.user(user)["quota"]:
        writers[0].discard()
        return h.send_json(413, {"status": "error", "errorNumber": ERR_QUOTA_EXCEEDED,
                                 "message": "the file is larger than the account's quota"})
    gcid, cids, size = writers[0].commit()
    h.send_json(200, {"status": "ok", "gcid": gcid, "fileSize": size, "cidList": cids})


def website_login(h):
    user = h.require_user()
    if user is None:
        return
    ticket = h.app.store.issue_token("ticket", user, TICKET_LIFETIME)
    h.send_json(200, {"status": "ok", "link": "%s/website/enter?ticket=%s" % (h.app.base_url, ticket)})


def _version_tuple(text):
    numbers = re.findall(r"\d+", text or "")
    return tuple(int(n) for n in numbers) if numbers else None


def app_update(h):
    platform, version = h.param("platform"), h.param("appVersion")
    current = _version_tuple(version)
    if not platform or current is None:
        return h.send_json(400, {"status": "error", "errorNumber": ERR_BAD_REQUEST,
                                 "message": "platform and appVersion are required"})
    if platform not in ("linux", "mac"):
        return h.send_json(200, {"status": "error", "errorNumber": 10404,
                                 "message": "no releases for this platform"})
    newest, link = h.app.app_release()
    if current < (_version_tuple(newest) or ()):
        return h.send_json(200, {"status": "updateneeded", "newAppVersion": newest, "link": link})
    h.send_json(200, {"status": "nochange"})


_RANGE = re.compile(r"^bytes=(\d*)-(\d*)$")


def _range(header, size):
    """(start, end) inclusive for a single satisfiable range, None to send everything, or
    'unsatisfiable'. Malformed or multiple ranges are ignored, as HTTP allows."""
    match = _RANGE.match((header or "").strip())
    if not match or (not match.group(1) and not match.group(2)):
        return None
    first, last = match.group(1), match.group(2)
    if not first:
        suffix = int(last)
        if suffix == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    start = int(first)
    end = min(int(last), size - 1) if last else size - 1
    if last and int(last) < start:
        return None
    if start >= size:
        return "unsatisfiable"
    return start, end


def download(h, name):
    blobs = h.app.blobs
    size = blobs.size(name) if is_hex40(name) else None
    if size is None:
        return h.send_bytes(404, b"No content with this GCID\n", "text/plain; charset=utf-8")
    gcid = name.upper()
    headers = {"Content-Type": "application/octet-stream", "Accept-Ranges": "bytes",
               "ETag": '"%s"' % gcid}
    wanted = _range(h.headers.get("Range"), size)
    if wanted == "unsatisfiable":
        headers["Content-Range"] = "bytes */%d" % size
        return h.send_bytes(416, b"", "application/octet-stream", headers)
    status, start, end = 200, 0, size - 1
    if wanted is not None:
        status, (start, end) = 206, wanted
        headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
    length = end - start + 1 if size else 0
    h.start_answer(status, length, headers)
    if size == 0:
        return h.write_body([], 0)
    with blobs.open(gcid) as source:
        source.seek(start)
        h.write_body(_read_range(source, length), length)


def _read_range(source, length):
    while length > 0:
        data = source.read(min(CHUNK, length))
        if not data:
            raise BrokenPipeError("stored content is shorter than its size")
        length -= len(data)
        yield data
