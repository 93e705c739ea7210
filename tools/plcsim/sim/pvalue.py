"""PValue: the typed value encoding (flags byte, type byte, payload).

A value is a `Value(type, data, flags)`. For a single value `data` is a Python
number, `bytes` (Blob), `str` (WString), a `Struct` or a `Packed`. For the
array forms (flags 0x10 and 0x20) `data` is the list of element payloads; for
a sparse array (0x40) it is a list of (key, payload) pairs.
"""
import struct
from dataclasses import dataclass, field

from .wire import Reader, WireError, svlq, u16, u32, u64, vlq

NULL, BOOL, USINT, UINT, UDINT, ULINT, SINT, INT, DINT, LINT = range(10)
BYTE, WORD, DWORD, LWORD, REAL, LREAL, TIMESTAMP, TIMESPAN = range(10, 18)
RID, AID, BLOB, WSTRING, VARIANT, STRUCT = range(18, 24)

TYPE_NAMES = ["Null", "Bool", "USInt", "UInt", "UDInt", "ULInt", "SInt", "Int",
              "DInt", "LInt", "Byte", "Word", "DWord", "LWord", "Real", "LReal",
              "Timestamp", "Timespan", "RID", "AID", "Blob", "WString", "Variant",
              "Struct"]
TYPE_IDS = {name.lower(): i for i, name in enumerate(TYPE_NAMES)}

ARRAY, ADDRESS_ARRAY, SPARSE_ARRAY = 0x10, 0x20, 0x40
ARRAY_FLAGS = (ARRAY, ADDRESS_ARRAY, SPARSE_ARRAY)
SPARSE_TYPES = (UDINT, DINT, BLOB, WSTRING)
MAX_DEPTH = 64

# Struct ids in these ranges carry packed member bytes instead of members.
PACKED_RANGES = ((0x90000001, 0x9FFFFFFE), (0x02000001, 0x02FFFFFE))

# (struct format, signed) of the fixed-width single-value payloads.
_FIXED = {BOOL: ">B", USINT: ">B", SINT: ">b", BYTE: ">B", UINT: ">H", INT: ">h",
          WORD: ">H", DWORD: ">I", RID: ">I", REAL: ">f", LREAL: ">d",
          LWORD: ">Q", TIMESTAMP: ">Q"}
_UNSIGNED_VLQ = (UDINT, AID, ULINT)
_SIGNED_VLQ = (DINT, LINT, TIMESPAN)


@dataclass
class Struct:
    struct_id: int
    members: list = field(default_factory=list)   # [(key, Value)]

    def get(self, key):
        for k, v in self.members:
            if k == key:
                return v
        return None


@dataclass
class Packed:
    struct_id: int
    timestamp: int
    transport_flags: int
    data: bytes


@dataclass
class Value:
    type: int
    data: object = None
    flags: int = 0

    def is_array(self):
        return self.flags in ARRAY_FLAGS

    def summary(self):
        name = TYPE_NAMES[self.type] if self.type < len(TYPE_NAMES) else str(self.type)
        if self.is_array():
            return f"{name}[{len(self.data)}]"
        if isinstance(self.data, Struct):
            return f"Struct#{self.data.struct_id}"
        return f"{name} {self.data!r}"


def is_packed_id(struct_id):
    return any(lo <= struct_id <= hi for lo, hi in PACKED_RANGES)


# ---------------------------------------------------------------- encoding

def encode(value):
    """The complete PValue: flags, type and payload."""
    head = bytes([value.flags & 0xFF, value.type])
    if value.flags == SPARSE_ARRAY:
        if value.type not in SPARSE_TYPES:
            raise ValueError(f"sparse array of type {value.type} cannot be encoded")
        body = b"".join(vlq(k) + _element(value.type, e, sparse=True) for k, e in value.data)
        return head + body + b"\x00"
    if value.flags in (ARRAY, ADDRESS_ARRAY):
        return head + vlq(len(value.data)) + b"".join(_element(value.type, e) for e in value.data)
    return head + payload(value.type, value.data)


def _element(vtype, data, sparse=False):
    if not sparse and vtype in (DWORD, RID, LWORD):
        return vlq(data)
    return payload(vtype, data)


def payload(vtype, data):
    """The payload of one single value of the given type."""
    if vtype == NULL:
        return b""
    if vtype == BOOL:
        return b"\x01" if data else b"\x00"
    if vtype in _FIXED:
        return struct.pack(_FIXED[vtype], data)
    if vtype in _UNSIGNED_VLQ:
        return vlq(data)
    if vtype in _SIGNED_VLQ:
        return svlq(data)
    if vtype == BLOB:
        return vlq(0) + vlq(len(data)) + bytes(data)
    if vtype == WSTRING:
        raw = data.encode("utf-8") if isinstance(data, str) else bytes(data)
        return vlq(len(raw)) + raw
    if vtype == STRUCT:
        return encode_struct(data)
    raise ValueError(f"type {vtype} cannot be encoded")


def encode_struct(data):
    if isinstance(data, Packed):
        return (u32(data.struct_id) + u64(data.timestamp) + vlq(data.transport_flags)
                + vlq(len(data.data)) + bytes(data.data))
    members = b"".join(vlq(k) + encode(v) for k, v in data.members)
    return u32(data.struct_id) + members + b"\x00"


# ---------------------------------------------------------------- decoding

def decode(reader, depth=1):
    """Reads one PValue; raises WireError on malformed or short input."""
    if depth > MAX_DEPTH:
        raise WireError("value nested deeper than 64 levels")
    flags = reader.u8("value flags")
    vtype = reader.u8("value type")
    if flags in (ARRAY, ADDRESS_ARRAY):
        count = reader.vlq32("array count")
        if count and depth + 1 > MAX_DEPTH:
            raise WireError("array nested deeper than 64 levels")
        if count > reader.remaining():
            raise WireError(f"array count {count} exceeds the {reader.remaining()} bytes left")
        items = []
        for _ in range(count):
            if vtype in (DWORD, RID):
                items.append(reader.vlq32("array element"))
            elif vtype == LWORD:
                items.append(reader.vlq("array element"))
            else:
                items.append(_scalar(reader, vtype, depth + 1, blob_header=True))
        return Value(vtype, items, flags)
    if flags == SPARSE_ARRAY:
        if vtype not in SPARSE_TYPES:
            raise WireError(f"sparse array of type {vtype}")
        entries, seen = [], set()
        while True:
            key = reader.vlq32("sparse key")
            if key == 0:
                return Value(vtype, entries, flags)
            if key in seen or depth >= MAX_DEPTH:
                raise WireError(f"sparse key {key} repeated or nested too deep")
            seen.add(key)
            entries.append((key, _scalar(reader, vtype, depth + 1, blob_header=False)))
    return Value(vtype, _scalar(reader, vtype, depth, blob_header=True), flags)


def _scalar(reader, vtype, depth, blob_header):
    if depth > MAX_DEPTH:
        raise WireError("value nested deeper than 64 levels")
    if vtype == NULL:
        return None
    if vtype == BOOL:
        return 1 if reader.u8("Bool") else 0
    if vtype in _FIXED:
        fmt = _FIXED[vtype]
        return struct.unpack(fmt, reader.take(struct.calcsize(fmt), TYPE_NAMES[vtype]))[0]
    if vtype in (UDINT, AID):
        return reader.vlq32(TYPE_NAMES[vtype])
    if vtype == ULINT:
        return reader.vlq("ULInt")
    if vtype in _SIGNED_VLQ:
        v = reader.svlq(TYPE_NAMES[vtype])
        if vtype == DINT and not -(1 << 31) <= v < 1 << 31:
            raise WireError(f"DInt {v} out of range")
        return v
    if vtype == BLOB:
        root = reader.vlq32("Blob root id")
        if blob_header and root > 1:
            reader.take(8, "Blob header")
            if reader.u8("Blob header type") not in (2, 3):
                raise WireError("Blob header type must be 2 or 3")
        return reader.take(reader.vlq32("Blob length"), "Blob bytes")
    if vtype == WSTRING:
        n = reader.vlq("WString length") & 0xFFFFFFFF
        return reader.take(n, "WString bytes").decode("utf-8", errors="replace")
    if vtype == STRUCT:
        return _struct(reader, depth)
    raise WireError(f"type id {vtype} is not a value type")


def _struct(reader, depth):
    struct_id = reader.u32("struct id")
    if is_packed_id(struct_id):
        timestamp = reader.u64("packed timestamp")
        tflags = reader.vlq32("packed transport flags")
        length = reader.vlq32("packed length")
        if tflags & 0x400:
            length = reader.vlq32("packed length")
        return Packed(struct_id, timestamp, tflags, reader.take(length, "packed bytes"))
    result = Struct(struct_id)
    while True:
        key = reader.vlq32("struct member key")
        if key == 0:
            return result
        member = decode(reader, depth + 1)
        keys = [k for k, _ in result.members]
        if key in keys:   # a repeated key replaces the earlier member in its place
            result.members[keys.index(key)] = (key, member)
        else:
            result.members.append((key, member))


def decode_bytes(data):
    """Decodes one PValue that must fill `data` exactly."""
    reader = Reader(data)
    value = decode(reader)
    if reader.remaining():
        raise WireError(f"{reader.remaining()} bytes after the value")
    return value
