"""File contents stored once per GCID under the data directory (blobs/<2 hex>/<GCID>).

Writes go to a temporary file that is hashed while it is written and renamed into place only
under the GCID the service computed itself, so a blob's name always matches its bytes.
Thread-safe: renames are atomic and a blob, once in place, is never changed.
"""

import os
import tempfile

from .gcid import NIL_GCID, GcidHasher


class BlobStore:
    def __init__(self, root):
        self.root = os.path.join(root, "blobs")
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.root, exist_ok=True)
        os.makedirs(self.tmp, exist_ok=True)
        for leftover in os.listdir(self.tmp):
            os.unlink(os.path.join(self.tmp, leftover))

    def path(self, gcid):
        gcid = gcid.upper()
        return os.path.join(self.root, gcid[:2], gcid)

    def size(self, gcid):
        """Size of the stored content, or None when the service lacks it."""
        if gcid.upper() == NIL_GCID:
            return 0
        try:
            return os.stat(self.path(gcid)).st_size
        except FileNotFoundError:
            return None

    def has(self, gcid):
        return self.size(gcid) is not None

    def open(self, gcid):
        return open(self.path(gcid), "rb")

    def writer(self):
        return BlobWriter(self)

    def put_bytes(self, data):
        writer = self.writer()
        writer.write(data)
        return writer.commit()


class BlobWriter:
    """Receives content in chunks; `commit` stores it under its GCID, `discard` drops it."""

    def __init__(self, store):
        self._store = store
        fd, self._tmp_path = tempfile.mkstemp(dir=store.tmp)
        self._file = os.fdopen(fd, "wb")
        self._hasher = GcidHasher()

    @property
    def size(self):
        return self._hasher.size

    def write(self, data):
        self._hasher.update(data)
        self._file.write(data)

    def commit(self):
        """Returns (GCID, CID texts, size)."""
        self._file.flush()
        os.fsync(self._file.fileno())
        self._file.close()
        gcid, cids = self._hasher.finish()
        if gcid == NIL_GCID:
            os.unlink(self._tmp_path)
        else:
            target = self._store.path(gcid)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.replace(self._tmp_path, target)
        return gcid, cids, self._hasher.size

    def discard(self):
        if not self._file.closed:
            self._file.close()
        try:
            os.unlink(self._tmp_path)
        except FileNotFoundError:
            pass
