"""The service's persistent state in one SQLite file: accounts, tokens and each account's tree.

Every change of a tree happens in a batch that takes one new revision (and its list hash) on
the first real change, so the list hash names a revision and "what changed since" is the set
of entries whose revision is newer; deletions stay as tombstones so deltas can report them.
Paths are matched exactly, letter case included, like the files of a Linux server: "/Dup.txt" and
"/dup.txt" are two items.
Threads: one connection shared by the request threads, every use under `lock`.
"""

import hashlib
import os
import secrets
import sqlite3
import threading
import time

from .gcid import NIL_GCID

SCHEMA = """
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  salt BLOB NOT NULL, pwhash BLOB NOT NULL, quota INTEGER NOT NULL, head INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS revisions(
  user_id INTEGER NOT NULL, revision INTEGER NOT NULL, hash TEXT NOT NULL UNIQUE,
  PRIMARY KEY(user_id, revision));
CREATE TABLE IF NOT EXISTS entries(
  user_id INTEGER NOT NULL, path_key TEXT NOT NULL, path TEXT NOT NULL,
  is_folder INTEGER NOT NULL, size INTEGER NOT NULL, gcid TEXT NOT NULL,
  revision INTEGER NOT NULL, deleted INTEGER NOT NULL, PRIMARY KEY(user_id, path_key));
CREATE INDEX IF NOT EXISTS entries_revision ON entries(user_id, revision);
CREATE TABLE IF NOT EXISTS tokens(
  token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL, user_id INTEGER NOT NULL,
  client_id TEXT, expires REAL NOT NULL, extra TEXT);
"""

DEFAULT_QUOTA = 10 * 1024 ** 3


def path_key(path):
    return path


def parent_of(path):
    return path.rsplit("/", 1)[0]


def ancestors(path):
    """Proper ancestors of a path below the root, outermost first: /a/b/c -> /a, /a/b."""
    parts = path.split("/")[1:-1]
    return ["/" + "/".join(parts[:i + 1]) for i in range(len(parts))]


def _hash_token(token):
    return hashlib.sha256(token.encode()).hexdigest()


def _hash_password(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 20000)


class Store:
    def __init__(self, data_dir):
        os.makedirs(data_dir, exist_ok=True)
        self.lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(data_dir, "service.db"), check_same_thread=False,
                                  isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=FULL")
        self.db.executescript(SCHEMA)

    def _transaction(self):
        return _Transaction(self)

    # Accounts

    def ensure_user(self, email, password, quota=None):
        """Creates the account, or sets its password (and quota) when it exists."""
        salt = secrets.token_bytes(16)
        with self._transaction() as db:
            row = db.execute("SELECT id FROM users WHERE email=?", (email,)).fetchone()
            if row:
                db.execute("UPDATE users SET salt=?, pwhash=? WHERE id=?",
                           (salt, _hash_password(password, salt), row["id"]))
                if quota is not None:
                    db.execute("UPDATE users SET quota=? WHERE id=?", (quota, row["id"]))
                return row["id"]
            cur = db.execute("INSERT INTO users(email, salt, pwhash, quota, head) VALUES(?,?,?,?,0)",
                             (email, salt, _hash_password(password, salt),
                              DEFAULT_QUOTA if quota is None else quota))
            db.execute("INSERT INTO revisions(user_id, revision, hash) VALUES(?,0,?)",
                       (cur.lastrowid, secrets.token_hex(16)))
            return cur.lastrowid

    def set_quota(self, user_id, quota):
        with self._transaction() as db:
            db.execute("UPDATE users SET quota=? WHERE id=?", (quota, user_id))

    def create_user(self, email, password, quota=None):
        """Like `ensure_user`, but None when the address is taken (registration page)."""
        with self.lock:
            if self.user_by_email(email):
                return None
            return self.ensure_user(email, password, quota)

    def user_by_email(self, email):
        with self.lock:
            return self.db.execute("SELECT * FROM users WHERE email=?", (email,)).fetchone()

    def user(self, user_id):
        with self.lock:
            return self.db.execute("SELECT * FROM users WHERE id=?", (user_id,)).fetchone()

    def users(self):
        with self.lock:
            return self.db.execute("SELECT * FROM users ORDER BY id").fetchall()

    def check_password(self, email, password):
        row = self.user_by_email(email or "")
        if row and secrets.compare_digest(_hash_password(password or "", row["salt"]), row["pwhash"]):
            return row["id"]
        return None

    # Tokens (stored hashed: the database never holds a usable secret)

    def issue_token(self, kind, user_id, lifetime, client_id=None, extra=None):
        token = secrets.token_urlsafe(32)
        with self._transaction() as db:
            db.execute("INSERT INTO tokens VALUES(?,?,?,?,?,?)",
                       (_hash_token(token), kind, user_id, client_id, time.time() + lifetime, extra))
        return token

    def token(self, kind, token):
        """The live token row of that kind, or None (unknown, other kind or expired)."""
        if not token:
            return None
        with self.lock:
            row = self.db.execute("SELECT * FROM tokens WHERE token_hash=? AND kind=?",
                                  (_hash_token(token), kind)).fetchone()
        if row is None or row["expires"] <= time.time():
            return None
        return row

    def consume_token(self, kind, token):
        """Returns the live token row and removes it, so one-time codes work only once."""
        with self.lock:
            row = self.token(kind, token)
            if row:
                with self._transaction() as db:
                    db.execute("DELETE FROM tokens WHERE token_hash=?", (row["token_hash"],))
            return row

    def expire_token(self, token):
        with self._transaction() as db:
            db.execute("UPDATE tokens SET expires=? WHERE token_hash=?", (time.time() - 1, _hash_token(token)))

    def expire_access_tokens(self, user_id=None):
        with self._transaction() as db:
            if user_id is None:
                db.execute("UPDATE tokens SET expires=? WHERE kind='access'", (time.time() - 1,))
            else:
                db.execute("UPDATE tokens SET expires=? WHERE kind='access' AND user_id=?",
                           (time.time() - 1, user_id))

    # Tree reads

    def head(self, user_id):
        """(revision, list hash) of the account's newest revision."""
        with self.lock:
            return tuple(self.db.execute(
                "SELECT r.revision, r.hash FROM users u JOIN revisions r "
                "ON r.user_id=u.id AND r.revision=u.head WHERE u.id=?", (user_id,)).fetchone())

    def revision_of_hash(self, user_id, list_hash):
        with self.lock:
            row = self.db.execute("SELECT revision FROM revisions WHERE user_id=? AND hash=?",
                                  (user_id, list_hash)).fetchone()
        return row["revision"] if row else None

    def entry(self, user_id, path):
        with self.lock:
            return self.db.execute("SELECT * FROM entries WHERE user_id=? AND path_key=?",
                                   (user_id, path_key(path))).fetchone()

    def live_entries(self, user_id):
        with self.lock:
            return self.db.execute("SELECT * FROM entries WHERE user_id=? AND deleted=0 "
                                   "ORDER BY path_key", (user_id,)).fetchall()

    def changes_since(self, user_id, revision):
        with self.lock:
            return self.db.execute("SELECT * FROM entries WHERE user_id=? AND revision>? "
                                   "ORDER BY deleted, path_key", (user_id, revision)).fetchall()

    def space_used(self, user_id):
        with self.lock:
            return self.db.execute("SELECT COALESCE(SUM(size),0) FROM entries WHERE user_id=? "
                                   "AND deleted=0 AND is_folder=0", (user_id,)).fetchone()[0]

    def batch(self, user_id):
        """A tree change as one transaction and at most one new revision."""
        return TreeBatch(self, user_id)


class _Transaction:
    def __init__(self, store):
        self.store = store

    def __enter__(self):
        self.store.lock.acquire()
        self.store.db.execute("BEGIN IMMEDIATE")
        return self.store.db

    def __exit__(self, kind, value, trace):
        try:
            self.store.db.execute("COMMIT" if kind is None else "ROLLBACK")
        finally:
            self.store.lock.release()


class TreeBatch:
    """Changes of one account's tree; used as a context manager around the whole change."""

    def __init__(self, store, user_id):
        self.store = store
        self.user_id = user_id
        self.revision = None
        self._transaction = store._transaction()

    def __enter__(self):
        self.db = self._transaction.__enter__()
        return self

    def __exit__(self, kind, value, trace):
        self._transaction.__exit__(kind, value, trace)

    @property
    def changed(self):
        return self.revision is not None

    def _next_revision(self):
        if self.revision is None:
            head = self.db.execute("SELECT head FROM users WHERE id=?", (self.user_id,)).fetchone()[0]
            self.revision = head + 1
            self.db.execute("UPDATE users SET head=? WHERE id=?", (self.revision, self.user_id))
            self.db.execute("INSERT INTO revisions(user_id, revision, hash) VALUES(?,?,?)",
                            (self.user_id, self.revision, secrets.token_hex(16)))
        return self.revision

    def entry(self, path):
        return self.db.execute("SELECT * FROM entries WHERE user_id=? AND path_key=?",
                               (self.user_id, path_key(path))).fetchone()

    def live(self, path):
        row = self.entry(path)
        return row if row and not row["deleted"] else None

    def has_live_children(self, path):
        key = path_key(path)
        return self.db.execute("SELECT 1 FROM entries WHERE user_id=? AND deleted=0 AND "
                               "path_key>? AND path_key<? LIMIT 1",
                               (self.user_id, key + "/", key + "0")).fetchone() is not None

    def blocking_ancestor(self, path):
        """The first ancestor that exists as a file (a path cannot live below a file)."""
        for ancestor in ancestors(path):
            row = self.live(ancestor)
            if row and not row["is_folder"]:
                return ancestor
        return None

    def space_used(self):
        return self.db.execute("SELECT COALESCE(SUM(size),0) FROM entries WHERE user_id=? "
                               "AND deleted=0 AND is_folder=0", (self.user_id,)).fetchone()[0]

    def quota(self):
        return self.db.execute("SELECT quota FROM users WHERE id=?", (self.user_id,)).fetchone()[0]

    def put(self, path, is_folder, size=0, gcid=None):
        """Creates or replaces the item and creates missing ancestor folders."""
        for ancestor in ancestors(path):
            if not self.live(ancestor):
                self._write(ancestor, True, 0, NIL_GCID)
        self._write(path, is_folder, 0 if is_folder else size,
                    NIL_GCID if is_folder or size == 0 else gcid.upper())

    def _write(self, path, is_folder, size, gcid):
        revision = self._next_revision()
        self.db.execute("INSERT OR REPLACE INTO entries VALUES(?,?,?,?,?,?,?,0)",
                        (self.user_id, path_key(path), path, int(is_folder), size, gcid, revision))

    def delete(self, path):
        """Deletes the item and everything below it (tombstones keep the deletion visible)."""
        key = path_key(path)
        revision = self._next_revision()
        self.db.execute("UPDATE entries SET deleted=1, revision=? WHERE user_id=? AND deleted=0 AND "
                        "(path_key=? OR (path_key>? AND path_key<?))",
                        (revision, self.user_id, key, key + "/", key + "0"))
