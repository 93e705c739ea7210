"""Type-information lists: the vartype (0xAB) and varname (0xAC) lists.

A type description carries one vartype per member (LID, software data type,
offset information whose layout depends on the kind in the top four bits of
the attribute flags) and, in the same order, the members' names. Both lists
travel in length-prefixed blocks ended by a zero length.
"""
import struct
from dataclasses import dataclass, field

from .wire import Reader, WireError, u16

_HEAD = [("short_value1", 2), ("short_value2", 2), ("value1", 4), ("value2", 4)]
_ARRAY = [("array_lower_bound", -4), ("array_count", 4)]
_DIMS = ([(f"dim_lower_bound{k}", -4) for k in range(6)]
         + [(f"dim_count{k}", 4) for k in range(6)])
_STRUCT = [("struct_relation_id", 4)] + [(f"struct_info{k}", 4) for k in range(4)]
_STRUCT_ARRAY = [("struct_array_value2", 4), ("struct_array_value1", 4)]

# Offset-information fields of each kind in wire order; a negative size is signed.
OFFSET_FIELDS = {
    1: [("value2", 2), ("value1", 2)],
    8: [("value1", 2), ("value2", 2)],
    2: _HEAD, 9: _HEAD,
    3: _HEAD + _ARRAY, 10: _HEAD + _ARRAY,
    4: _HEAD + _ARRAY + _DIMS, 11: _HEAD + _ARRAY + _DIMS,
    5: _HEAD + _STRUCT, 12: _HEAD + _STRUCT,
    6: _HEAD + _ARRAY + _STRUCT_ARRAY + _STRUCT, 13: _HEAD + _ARRAY + _STRUCT_ARRAY + _STRUCT,
    7: _HEAD + _ARRAY + _DIMS + _STRUCT_ARRAY + _STRUCT,
    14: _HEAD + _ARRAY + _DIMS + _STRUCT_ARRAY + _STRUCT,
    15: _HEAD + _STRUCT + [("extra0", 4), ("extra1", 4)],
    0: (_HEAD + _STRUCT + [("extra0", 4), ("extra1", 4), ("array_count", 4)]
        + [(f"extra{k}", 4) for k in (2, 3, 4)] + _DIMS),
}

LEAF_KINDS = (1, 2, 8, 9)
ARRAY_KINDS = (3, 10)
MULTI_ARRAY_KINDS = (4, 11)
STRUCT_KINDS = (5, 12, 15)
STRUCT_ARRAY_KINDS = (6, 13)
STRUCT_MULTI_ARRAY_KINDS = (7, 14, 0)

_FORMATS = {2: "<H", 4: "<I", -4: "<i"}

# Names and types travel in blocks of whole entries; a block holds at most this many bytes.
BLOCK_BYTES = 1000


def offset_size(kind):
    return sum(abs(size) for _, size in OFFSET_FIELDS[kind])


@dataclass
class VarType:
    lid: int
    softdatatype: int
    kind: int
    offset: dict = field(default_factory=dict)
    symbol_crc: int = 0
    flag_bits: int = 0          # attribute-flag bits below the kind
    bitoffset_info: int = 0

    @property
    def attribute_flags(self):
        return (self.kind << 12) | (self.flag_bits & 0x0FFF)

    def encode(self):
        head = struct.pack("<II", self.lid, self.symbol_crc) + bytes([self.softdatatype])
        head += u16(self.attribute_flags) + bytes([self.bitoffset_info])
        return head + b"".join(struct.pack(_FORMATS[size], self.offset.get(name, 0))
                               for name, size in OFFSET_FIELDS[self.kind])


def _blocks(entries):
    blocks, current, size = [], [], 0
    for entry in entries:
        if current and size + len(entry) > BLOCK_BYTES:
            blocks.append(current)
            current, size = [], 0
        current.append(entry)
        size += len(entry)
    if current:
        blocks.append(current)
    return blocks


def encode_vartypes(vartypes):
    """The vartype list; the first block's length also counts 4 reserved bytes."""
    blocks = _blocks([v.encode() for v in vartypes])
    if not blocks:
        return b"\x00\x00" + bytes(4)
    out = u16(4 + sum(map(len, blocks[0]))) + bytes(4) + b"".join(blocks[0])
    for block in blocks[1:]:
        out += u16(sum(map(len, block))) + b"".join(block)
    return out + b"\x00\x00"


def encode_varnames(names):
    entries = []
    for name in names:
        raw = name.encode("utf-8")
        if len(raw) > 255:
            raise ValueError(f"member name longer than 255 bytes: {name[:40]}...")
        entries.append(bytes([len(raw)]) + raw + b"\x00")
    out = b"".join(u16(sum(map(len, block))) + b"".join(block) for block in _blocks(entries))
    return out + b"\x00\x00"


def decode_vartypes(reader):
    length = reader.u16("vartype block length")
    reader.take(4, "vartype reserved bytes")
    items, p, end = [], 6, 2 + length
    if length == 0:
        return items
    while True:
        start = reader.pos
        lid, crc = struct.unpack("<II", reader.take(8, "vartype element"))
        sdt = reader.u8("softdatatype")
        flags = reader.u16("attribute flags")
        bitoffset = reader.u8("bitoffset info")
        kind = flags >> 12
        offset = {}
        for name, size in OFFSET_FIELDS[kind]:
            offset[name] = struct.unpack(_FORMATS[size], reader.take(abs(size), "offset info"))[0]
        items.append(VarType(lid, sdt, kind, offset, crc, flags & 0x0FFF, bitoffset))
        p += reader.pos - start
        if p >= end:
            length = reader.u16("vartype block length")
            p += 2
            end = p + length
            if length == 0:
                return items


def decode_varnames(reader):
    length = reader.u16("varname block length")
    names, p, end = [], 2, 2 + length
    if length == 0:
        return names
    while True:
        n = reader.u8("name length")
        names.append(reader.take(n, "name").decode("utf-8", errors="replace"))
        reader.take(1, "name trailing byte")
        p += n + 2
        if p >= end:
            length = reader.u16("varname block length")
            p += 2
            end = p + length
            if length == 0:
                return names


__all__ = ["VarType", "encode_vartypes", "encode_varnames", "decode_vartypes",
           "decode_varnames", "offset_size", "WireError", "Reader"]
