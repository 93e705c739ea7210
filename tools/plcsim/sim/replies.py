"""Reply bodies: what the PLC sends after the 9-byte response header.

Every body ends with its integrity id (when the request carried one, or
always where the reply layout has one) and four zero bytes, as the PLC's
replies in the capture do.
"""
from dataclasses import dataclass, field

from . import objects, pvalue
from .framing import end_frame, frame, response_header
from .requests import TRAILER
from .wire import Reader, u32, vlq


def _integrity(integrity):
    return vlq(integrity) if integrity is not None else b""


@dataclass
class GetMultiVariablesReply:
    return_value: int = 0
    values: list = field(default_factory=list)    # [(item number, Value or raw bytes)]
    errors: list = field(default_factory=list)    # [(item number, error code)]
    integrity: int = None
    transport_flags: int = 0x34

    def encode(self):
        body = bytes([self.transport_flags]) + vlq(self.return_value)
        for item, value in self.values:
            body += vlq(item) + (value if isinstance(value, bytes) else pvalue.encode(value))
        body += b"\x00" + b"".join(vlq(item) + vlq(code) for item, code in self.errors) + b"\x00"
        return body + _integrity(self.integrity) + TRAILER

    @staticmethod
    def decode(body, with_integrity):
        reader = Reader(body)
        reply = GetMultiVariablesReply(transport_flags=reader.u8(), return_value=reader.vlq())
        while (item := reader.vlq32()) != 0:
            reply.values.append((item, pvalue.decode(reader)))
        while (item := reader.vlq32()) != 0:
            reply.errors.append((item, reader.vlq()))
        reply.integrity = reader.vlq32() if with_integrity else None
        return reply


@dataclass
class SetMultiVariablesReply:
    return_value: int = 0
    errors: list = field(default_factory=list)
    integrity: int = None

    def encode(self):
        body = b"\x34" + vlq(self.return_value)
        body += b"".join(vlq(item) + vlq(code) for item, code in self.errors) + b"\x00"
        return body + _integrity(self.integrity) + TRAILER


@dataclass
class CreateObjectReply:
    return_value: int
    object_ids: list
    obj: object = None
    transport_flags: int = 0x36
    declared_count: int = None      # an id count other than the ids sent (a fault)

    def encode(self):
        count = len(self.object_ids) if self.declared_count is None else self.declared_count
        body = bytes([self.transport_flags]) + vlq(self.return_value) + bytes([count])
        body += b"".join(vlq(i) for i in self.object_ids)
        return body + (objects.encode(self.obj) if self.obj else b"") + TRAILER

    @staticmethod
    def decode(body):
        reader = Reader(body)
        flags, ret = reader.u8(), reader.vlq()
        ids = [reader.vlq() for _ in range(reader.u8())]
        obj = objects.decode(reader) if reader.remaining() and reader.peek() == objects.START else None
        return CreateObjectReply(ret, ids, obj, flags)


@dataclass
class GetVarSubStreamedReply:
    return_value: int = 0
    value: object = None
    integrity: int = 0

    def encode(self):
        body = b"\x34" + vlq(self.return_value) + b"\x00"
        return body + pvalue.encode(self.value) + vlq(self.integrity or 0) + TRAILER


@dataclass
class ExploreReply:
    explore_id: int
    objects: list = field(default_factory=list)
    return_value: int = 0
    integrity: int = 0
    encoded_objects: bytes = None   # objects already encoded (cached replies of big programs)

    def encode(self):
        body = b"\x34" + vlq(self.return_value) + u32(self.explore_id) + vlq(self.integrity or 0)
        if self.encoded_objects is not None:
            body += self.encoded_objects
        else:
            body += b"".join(objects.encode(o) for o in self.objects)
        return body + TRAILER

    @staticmethod
    def decode(body):
        reader = Reader(body)
        reader.u8()
        ret = reader.vlq()
        reply = ExploreReply(reader.u32(), return_value=ret, integrity=reader.vlq32())
        while reader.remaining() and reader.peek() == objects.START:
            reply.objects.append(objects.decode(reader))
        return reply


@dataclass
class Plain:
    """The reply to a request the PLC refuses or does not know."""
    return_value: int

    def encode(self):
        return b"\x34" + vlq(self.return_value) + TRAILER


def init_ssl_reply(return_value, padding=0):
    """The clear-text InitSsl reply: frame, header, flags, return value, end frame
    (`padding` more zero bytes make a reply too long for a client)."""
    data = response_header(0x05B3, 0) + b"\x30" + vlq(return_value) + TRAILER + bytes(padding)
    return frame(1, data) + end_frame(1)
