"""Reading request bodies: Content-Length or chunked framing, gzip content encoding, and a
streaming multipart/form-data parser that hands each part's bytes to a sink as they arrive, so
an upload is hashed and written to disk without being held in memory.
Runs on the request's own thread.
"""

import re
import zlib

CHUNK = 256 * 1024


class BodyError(Exception):
    """A request body the service refuses; `status` is the HTTP status to answer."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def header_params(value):
    """Splits 'type/sub; a=1; b="2"' into ('type/sub', {'a': '1', 'b': '2'})."""
    parts = (value or "").split(";")
    params = {}
    for part in parts[1:]:
        if "=" in part:
            key, _, val = part.strip().partition("=")
            params[key.strip().lower()] = val.strip().strip('"')
    return parts[0].strip().lower(), params


def body_chunks(handler, limit):
    """Yields the raw request body in pieces; refuses bodies larger than `limit` bytes."""
    handler.body_started = True
    if "chunked" in handler.headers.get("Transfer-Encoding", "").lower():
        yield from _chunked(handler.rfile, limit)
        handler.body_consumed = True
        return
    length_text = handler.headers.get("Content-Length")
    if length_text is None:
        handler.body_consumed = True
        return
    if not length_text.strip().isdigit():
        raise BodyError(400, "bad Content-Length")
    remaining = int(length_text)
    if remaining > limit:
        raise BodyError(413, "request body too large")
    while remaining:
        data = handler.rfile.read(min(CHUNK, remaining))
        if not data:
            raise BodyError(400, "request body ended early")
        remaining -= len(data)
        yield data
    handler.body_consumed = True


def _chunked(rfile, limit):
    total = 0
    while True:
        line = rfile.readline(1024)
        try:
            size = int(line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BodyError(400, "bad chunk header")
        if size == 0:
            while rfile.readline(1024).strip():
                pass
            return
        total += size
        if total > limit:
            raise BodyError(413, "request body too large")
        while size:
            data = rfile.read(min(CHUNK, size))
            if not data:
                raise BodyError(400, "request body ended early")
            size -= len(data)
            yield data
        rfile.readline(8)


def decoded_chunks(handler, limit):
    """The body with its Content-Encoding (gzip or identity) undone, at most `limit` bytes."""
    encoding = handler.headers.get("Content-Encoding", "identity").strip().lower()
    raw = body_chunks(handler, limit)
    if encoding in ("", "identity"):
        yield from raw
        return
    if encoding not in ("gzip", "x-gzip"):
        raise BodyError(415, "unsupported Content-Encoding %s" % encoding)
    inflater = zlib.decompressobj(31)
    total = 0
    for data in raw:
        try:
            out = inflater.decompress(data, limit + 1 - total)
            while inflater.unconsumed_tail and total + len(out) <= limit:
                out += inflater.decompress(inflater.unconsumed_tail, limit + 1 - total - len(out))
        except zlib.error:
            raise BodyError(400, "body is not valid gzip")
        total += len(out)
        if total > limit:
            raise BodyError(413, "decompressed body too large")
        if out:
            yield out
    if not inflater.eof:
        raise BodyError(400, "gzip body is truncated")


def read_body(handler, limit):
    return b"".join(decoded_chunks(handler, limit))


_NAME = re.compile(r'(?:^|;)\s*name="([^"]*)"')
_FILENAME = re.compile(r'(?:^|;)\s*filename="([^"]*)"')


def parse_multipart(chunks, boundary, open_part):
    """Feeds each part to `open_part(name, filename, headers)`, which returns a sink with
    `write(bytes)` (or None to skip the part). Raises BodyError on a malformed body."""
    if not boundary:
        raise BodyError(400, "multipart body without boundary")
    delimiter = b"--" + boundary.encode("latin-1")
    separator = b"\r\n" + delimiter
    source = iter(chunks)
    buf = bytearray()

    def fill():
        data = next(source, None)
        if data is None:
            return False
        buf.extend(data)
        return True

    while True:  # preamble up to the first delimiter
        index = buf.find(delimiter)
        if index == 0 or (index > 0 and buf[index - 2:index] == b"\r\n"):
            del buf[:index + len(delimiter)]
            break
        if len(buf) > 64 * 1024:
            raise BodyError(400, "multipart body does not start with its boundary")
        if not fill():
            raise BodyError(400, "multipart body without boundary line")
    while True:
        while len(buf) < 2:
            if not fill():
                raise BodyError(400, "multipart body ended early")
        if buf[:2] == b"--":
            for _ in source:  # the epilogue: read to the end so the connection can be reused
                pass
            return
        if buf[:2] != b"\r\n":
            raise BodyError(400, "malformed multipart boundary line")
        del buf[:2]
        while (end := buf.find(b"\r\n\r\n")) < 0:
            if len(buf) > 16 * 1024 or not fill():
                raise BodyError(400, "malformed multipart part headers")
        headers = {}
        for line in bytes(buf[:end]).decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        del buf[:end + 4]
        disposition = headers.get("content-disposition", "")
        name = _NAME.search(disposition)
        filename = _FILENAME.search(disposition)
        sink = open_part(name.group(1) if name else None, filename.group(1) if filename else None,
                         headers)
        while True:
            index = buf.find(separator)
            if index >= 0:
                if sink:
                    sink.write(bytes(buf[:index]))
                del buf[:index + len(separator)]
                break
            keep = len(separator) - 1
            if len(buf) > keep:
                if sink:
                    sink.write(bytes(buf[:-keep]))
                del buf[:-keep]
            if not fill():
                raise BodyError(400, "multipart body ended inside a part")
