"""Content identity as the service computes it: per-4 MB-block CIDs and the GCID.

A CID is the SHA-1 of the MD5 digests of a block's 4 KB pieces; the GCID is the only CID of a
one-block file, else the SHA-1 of the whole CID list; an empty file has the nil GCID (20 x 0xFF).
Written on its own (not shared with the agent) so that uploads cross-check the agent's hashing.
Pure functions and one incremental hasher; safe on any thread.
"""

import hashlib
import re

PIECE_SIZE = 4096
BLOCK_SIZE = 4 * 1024 * 1024
NIL_GCID = "F" * 40

_HEX40 = re.compile(r"^[0-9A-Fa-f]{40}$")


def is_hex40(text):
    return isinstance(text, str) and bool(_HEX40.match(text))


def block_count(size):
    """Number of 4 MB blocks of a file of `size` bytes (an empty file has its one nil CID)."""
    if size <= 0:
        return 1
    return ((size - 1) >> 22) + 1


def cid_of_block(block):
    digests = b"".join(
        hashlib.md5(block[offset:offset + PIECE_SIZE]).digest()
        for offset in range(0, len(block), PIECE_SIZE))
    return hashlib.sha1(digests).digest()


def gcid_from_cid_list(cid_list):
    """GCID bytes of a CID list given as bytes (20 per block)."""
    if len(cid_list) == 20:
        return bytes(cid_list)
    return hashlib.sha1(cid_list).digest()


def gcid_from_cid_texts(texts):
    """GCID text of a CID list given as hexadecimal texts, or None when a text is malformed."""
    if not isinstance(texts, list) or not texts or not all(is_hex40(t) for t in texts):
        return None
    return gcid_from_cid_list(b"".join(bytes.fromhex(t) for t in texts)).hex().upper()


def cid_list_of_bytes(data):
    """CID list bytes of a whole content held in memory (tests, small admin uploads)."""
    if not data:
        return bytes.fromhex(NIL_GCID)
    return b"".join(cid_of_block(data[start:start + BLOCK_SIZE])
                    for start in range(0, len(data), BLOCK_SIZE))


def gcid_of_bytes(data):
    return gcid_from_cid_list(cid_list_of_bytes(data)).hex().upper()


class GcidHasher:
    """Hashes a stream of any chunking; holds at most one piece and one block's digests."""

    def __init__(self):
        self._piece = bytearray()
        self._block_digests = bytearray()
        self._cids = bytearray()
        self.size = 0

    def update(self, data):
        self.size += len(data)
        view = memoryview(data)
        while view:
            if not self._piece and len(view) >= PIECE_SIZE:
                self._add_piece_digest(hashlib.md5(view[:PIECE_SIZE]).digest())
                view = view[PIECE_SIZE:]
                continue
            room = PIECE_SIZE - len(self._piece)
            self._piece += view[:room]
            view = view[room:]
            if len(self._piece) == PIECE_SIZE:
                self._close_piece()

    def _close_piece(self):
        self._add_piece_digest(hashlib.md5(self._piece).digest())
        self._piece.clear()

    def _add_piece_digest(self, digest):
        self._block_digests += digest
        if len(self._block_digests) == 16 * (BLOCK_SIZE // PIECE_SIZE):
            self._close_block()

    def _close_block(self):
        self._cids += hashlib.sha1(self._block_digests).digest()
        self._block_digests.clear()

    def finish(self):
        """Returns (GCID text, list of CID texts) of everything fed so far."""
        if self._piece:
            self._close_piece()
        if self._block_digests:
            self._close_block()
        if self.size == 0:
            return NIL_GCID, [NIL_GCID]
        cids = bytes(self._cids)
        texts = [cids[i:i + 20].hex().upper() for i in range(0, len(cids), 20)]
        return gcid_from_cid_list(cids).hex().upper(), texts
