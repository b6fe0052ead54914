"""The service's own GCID code against the published vectors and the block and piece rules."""

import hashlib
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vorel_ref import gcid as service_gcid  # noqa: E402
from support import cid_list, gcid  # noqa: E402

MB4 = 4 * 1024 * 1024


def hashed_in_chunks(data, chunk):
    hasher = service_gcid.GcidHasher()
    for start in range(0, len(data), chunk):
        hasher.update(data[start:start + chunk])
    return hasher.finish()


class GcidVectors(unittest.TestCase):
    def test_abc_example(self):
        self.assertEqual(service_gcid.gcid_of_bytes(b"abc"), "27430D3B3B37C6A3F459DAAC1E3D217D0E55698E")
        self.assertEqual(hashed_in_chunks(b"abc", 1),
                         ("27430D3B3B37C6A3F459DAAC1E3D217D0E55698E",
                          ["27430D3B3B37C6A3F459DAAC1E3D217D0E55698E"]))

    def test_empty_content_is_the_nil_gcid(self):
        self.assertEqual(service_gcid.gcid_of_bytes(b""), "F" * 40)
        self.assertEqual(service_gcid.GcidHasher().finish(), ("F" * 40, ["F" * 40]))

    def test_block_and_piece_boundaries(self):
        data = random.Random(7).randbytes(2 * MB4 + 5000)
        for size, blocks in [(1, 1), (4096, 1), (4097, 1), (MB4, 1), (MB4 + 1, 2), (2 * MB4 + 5000, 3)]:
            content = data[:size]
            with self.subTest(size=size):
                result, cids = hashed_in_chunks(content, 65536 + 3)
                self.assertEqual(len(cids), blocks)
                self.assertEqual(cids, cid_list(content))
                self.assertEqual(result, gcid(content))
                if blocks == 1:
                    self.assertEqual(result, cids[0])  # one block: the GCID is its CID
        # 4 MB + 1: the second block is the single last byte, and the GCID hashes the 40-byte list.
        content = data[:MB4 + 1]
        second = hashlib.sha1(hashlib.md5(content[-1:]).digest()).hexdigest().upper()
        result, cids = hashed_in_chunks(content, MB4)
        self.assertEqual(cids[1], second)
        self.assertEqual(result, hashlib.sha1(bytes.fromhex(cids[0] + cids[1])).hexdigest().upper())

    def test_chunking_does_not_matter(self):
        data = random.Random(3).randbytes(MB4 + 70000)
        expected = service_gcid.gcid_of_bytes(data)
        for chunk in (1 << 20, 4095, 4097, 999983):
            self.assertEqual(hashed_in_chunks(data, chunk)[0], expected, chunk)

    def test_cid_texts_give_the_gcid(self):
        cids = cid_list(b"x" * (MB4 + 10))
        self.assertEqual(service_gcid.gcid_from_cid_texts(cids), gcid(b"x" * (MB4 + 10)))
        self.assertEqual(service_gcid.gcid_from_cid_texts([c.lower() for c in cids]),
                         gcid(b"x" * (MB4 + 10)))
        for bad in ([], ["XYZ"], ["F" * 39], "F" * 40, None, [1]):
            self.assertIsNone(service_gcid.gcid_from_cid_texts(bad), bad)


if __name__ == "__main__":
    unittest.main()
