"""The rules of a commit: one batch of "new", "update" and "delete" actions checked against the
account's tree as a real service would, applied in one transaction and one revision.

Deletes are carried out after the other actions and deepest path first, so a folder whose
contents the same batch deletes counts as empty. The answer's hash is the new revision's only
when the client was up to date; otherwise it is the hash the client sent, so its next list still
brings the changes of other clients it has not seen yet.
Runs on the request thread, inside the store's lock.
"""

import uuid

from .gcid import NIL_GCID, block_count, gcid_from_cid_texts, is_hex40

ERR_BAD_REQUEST = 10400
ERR_UNKNOWN_HASH = 10501
ERR_INVALID_ACTION = 10600
ERR_OLD_GCID_MISMATCH = 10602
ERR_BAD_CID_LIST = 10603
ERR_PARENT_IS_FILE = 10604
ERR_SIZE_MISMATCH = 10728
ERR_FOLDER_NOT_EMPTY = 10741
ERR_QUOTA_EXCEEDED = 10750

MAX_ACTIONS = 100000


def valid_path(path):
    """A remote path: "/" and non-empty components, no "." or "..", no NUL, sane lengths."""
    if not isinstance(path, str) or not path.startswith("/") or len(path) > 4096 or "\0" in path:
        return False
    try:
        path.encode("utf-8")  # a lone surrogate from a \u escape is no file name
    except UnicodeEncodeError:
        return False
    parts = path.split("/")[1:]
    return all(part and part not in (".", "..") and len(part.encode("utf-8")) <= 255 for part in parts)


def _depth(action):
    path = action.get("fullPath") if isinstance(action, dict) else None
    return path.count("/") if isinstance(path, str) else 0


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class CommitProcessor:
    def __init__(self, store, blobs):
        self.store = store
        self.blobs = blobs

    def commit(self, user_id, body):
        """Returns (HTTP status, answer object) for a decoded commit body."""
        if not isinstance(body, dict) or not isinstance(body.get("actions"), list):
            return 400, {"status": "error", "errorNumber": ERR_BAD_REQUEST,
                         "message": "the body must be an object with an \"actions\" array"}
        actions = body["actions"]
        if len(actions) > MAX_ACTIONS:
            return 413, {"status": "error", "errorNumber": ERR_BAD_REQUEST,
                         "message": "too many actions in one commit"}
        sent_hash = body.get("hash")
        with self.store.lock:
            revision = (self.store.revision_of_hash(user_id, sent_hash)
                        if isinstance(sent_hash, str) else None)
            if revision is None:
                return 200, {"status": "error", "errorNumber": ERR_UNKNOWN_HASH,
                             "message": "unknown list hash"}
            head_revision, _ = self.store.head(user_id)
            results = [None] * len(actions)
            deletes = [i for i, a in enumerate(actions) if isinstance(a, dict) and a.get("type") == "delete"]
            delete_set = set(deletes)
            others = [i for i in range(len(actions)) if i not in delete_set]
            deletes.sort(key=lambda i: -_depth(actions[i]))
            with self.store.batch(user_id) as batch:
                self._used = batch.space_used()
                self._quota = batch.quota()
                for index in others + deletes:
                    results[index] = self._result(actions[index], self._apply(batch, actions[index]))
            answer_hash = self.store.head(user_id)[1] if revision == head_revision else sent_hash
        return 200, {"status": "ok", "actions": results, "hash": answer_hash}

    @staticmethod
    def _result(action, outcome):
        status, number = outcome
        path = action.get("fullPath") if isinstance(action, dict) else None
        if isinstance(path, str):
            path = path.encode("utf-8", "replace").decode("utf-8")  # echoed, so it must be writable
        result = {"status": status, "fullPath": path, "actionId": uuid.uuid4().hex[:16]}
        if number is not None:
            result["errorNumber"] = number
        return result

    def _apply(self, batch, action):
        if not isinstance(action, dict) or action.get("type") not in ("new", "update", "delete"):
            return "error", ERR_INVALID_ACTION
        path = action.get("fullPath")
        if not valid_path(path) or not isinstance(action.get("isFolder"), bool):
            return "error", ERR_INVALID_ACTION
        current = batch.live(path)
        if action["type"] == "delete":
            return self._delete(batch, action, path, current)
        if action["isFolder"]:
            if current:
                return ("ok", None) if current["is_folder"] else ("oldgcidmismatch", ERR_OLD_GCID_MISMATCH)
            if batch.blocking_ancestor(path):
                return "error", ERR_PARENT_IS_FILE
            batch.put(path, True)
            return "ok", None
        return self._put_file(batch, action, path, current)

    def _put_file(self, batch, action, path, current):
        size = action.get("fileSize")
        if not _is_int(size) or size < 0:
            return "error", ERR_INVALID_ACTION
        gcid = action.get("gcid")
        if not is_hex40(gcid):
            return "error", ERR_BAD_CID_LIST
        gcid = gcid.upper()
        cids = action.get("cidList")
        if gcid_from_cid_texts(cids) != gcid:
            return "error", ERR_BAD_CID_LIST
        if len(cids) != block_count(size) or (size == 0) != (gcid == NIL_GCID):
            return "error", ERR_SIZE_MISMATCH
        if current and current["is_folder"]:
            return "oldgcidmismatch", ERR_OLD_GCID_MISMATCH
        if action["type"] == "new":
            if current:
                same = current["gcid"] == gcid and current["size"] == size
                return ("ok", None) if same else ("oldgcidmismatch", ERR_OLD_GCID_MISMATCH)
        else:
            old = action.get("oldGcid")
            if not is_hex40(old):
                return "error", ERR_INVALID_ACTION
            if current is None:
                return "oldgcidmismatch", ERR_OLD_GCID_MISMATCH
            if current["gcid"] == gcid and current["size"] == size:
                return "ok", None  # already applied: the answer to an earlier attempt was lost
            if current["gcid"] != old.upper():
                return "oldgcidmismatch", ERR_OLD_GCID_MISMATCH
        if batch.blocking_ancestor(path):
            return "error", ERR_PARENT_IS_FILE
        growth = size - (current["size"] if current else 0)
        if growth > 0 and self._used + growth > self._quota:
            return "error", ERR_QUOTA_EXCEEDED
        if size > 0:
            stored = self.blobs.size(gcid)
            if stored is None:
                return "uploadneeded", None
            if stored != size:
                return "error", ERR_SIZE_MISMATCH
        batch.put(path, False, size, gcid)
        self._used += growth
        return "ok", None

    def _delete(self, batch, action, path, current):
        if current is None:
            return "ok", None
        if bool(current["is_folder"]) != action["isFolder"]:
            return "oldgcidmismatch", ERR_OLD_GCID_MISMATCH
        if current["is_folder"]:
            if batch.has_live_children(path):
                return "error", ERR_FOLDER_NOT_EMPTY
        else:
            old = action.get("oldGcid") or action.get("gcid")
            if not is_hex40(old):
                return "error", ERR_INVALID_ACTION
            if current["gcid"] != old.upper():
                return "oldgcidmismatch", ERR_OLD_GCID_MISMATCH
            self._used -= current["size"]
        batch.delete(path)
        return "ok", None
