"""The wire protocol: message framing, OP_MSG requests and replies, and the legacy
OP_QUERY/OP_REPLY pair that drivers still use for their first handshake."""
import itertools
import struct

import bson

OP_REPLY = 1
OP_QUERY = 2004
OP_COMPRESSED = 2012
OP_MSG = 2013

CHECKSUM_PRESENT = 1
MORE_TO_COME = 1 << 1

MAX_MESSAGE = 48000000

_request_ids = itertools.count(1)


class ProtocolError(Exception):
    pass


class Request:
    def __init__(self, request_id, opcode, body, more_to_come=False):
        self.request_id = request_id
        self.opcode = opcode
        self.body = body  # the command document, kind-1 sections merged in
        self.more_to_come = more_to_come


def _recv_exact(sock, n):
    chunks = []
    while n:
        chunk = sock.recv(min(n, 1 << 20))
        if not chunk:
            return None
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def _cstring(data, pos):
    end = data.index(b"\x00", pos)
    return data[pos:end].decode("utf-8"), end + 1


def _parse_msg(payload):
    (flags,) = struct.unpack_from("<I", payload, 0)
    end = len(payload) - (4 if flags & CHECKSUM_PRESENT else 0)
    pos = 4
    body = None
    extra = {}
    while pos < end:
        kind = payload[pos]
        pos += 1
        if kind == 0:
            (size,) = struct.unpack_from("<i", payload, pos)
            body = bson.decode(payload[pos:pos + size])
            pos += size
        elif kind == 1:
            (size,) = struct.unpack_from("<i", payload, pos)
            stop = pos + size
            ident, p = _cstring(payload, pos + 4)
            docs = []
            while p < stop:
                (dsize,) = struct.unpack_from("<i", payload, p)
                docs.append(bson.decode(payload[p:p + dsize]))
                p += dsize
            extra.setdefault(ident, []).extend(docs)
            pos = stop
        else:
            raise ProtocolError(f"unknown OP_MSG section kind {kind}")
    if body is None:
        raise ProtocolError("OP_MSG without a body section")
    body.update(extra)
    return body, bool(flags & MORE_TO_COME)


def _parse_query(payload):
    pos = 4
    collection, pos = _cstring(payload, pos)
    pos += 8  # numberToSkip, numberToReturn
    (size,) = struct.unpack_from("<i", payload, pos)
    query = bson.decode(payload[pos:pos + size])
    if "$query" in query:
        query = query["$query"]
    if collection.endswith(".$cmd"):
        query.setdefault("$db", collection[: -len(".$cmd")])
    return query


def read_request(sock):
    """The next request, or None at the end of the connection."""
    header = _recv_exact(sock, 16)
    if header is None:
        return None
    length, request_id, _, opcode = struct.unpack("<iiii", header)
    if length < 16 or length > MAX_MESSAGE:
        raise ProtocolError(f"bad message length {length}")
    payload = _recv_exact(sock, length - 16)
    if payload is None:
        return None
    if opcode == OP_MSG:
        body, more = _parse_msg(payload)
        return Request(request_id, opcode, body, more)
    if opcode == OP_QUERY:
        return Request(request_id, opcode, _parse_query(payload))
    raise ProtocolError(f"unsupported opcode {opcode}")


def encode_reply(request, doc):
    data = bson.encode(doc)
    if request.opcode == OP_QUERY:
        body = struct.pack("<iqii", 8, 0, 0, 1) + data
        opcode = OP_REPLY
    else:
        body = struct.pack("<I", 0) + b"\x00" + data
        opcode = OP_MSG
    header = struct.pack("<iiii", 16 + len(body), next(_request_ids), request.request_id, opcode)
    return header + body
