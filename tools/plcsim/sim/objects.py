"""Objects in their tagged encoding: 0xA1 start, 0xA3 attribute, 0xA4 relation,
0xAB/0xAC type-information lists, 0xA7 ignored, 0xA2 end."""
from dataclasses import dataclass, field

from . import pvalue, typeinfo
from .wire import WireError, u32, vlq

START, END, ATTRIBUTE, RELATION, IGNORED, VARTYPES, VARNAMES = 0xA1, 0xA2, 0xA3, 0xA4, 0xA7, 0xAB, 0xAC
MAX_NESTING = 64


@dataclass
class Obj:
    relation_id: int
    class_id: int
    class_flags: int = 0
    attribute_id: int = 0
    attributes: list = field(default_factory=list)   # [(id, Value)]
    children: list = field(default_factory=list)
    relations: list = field(default_factory=list)    # [(id, value)]
    vartypes: list = None                            # [VarType] or None
    varnames: list = None                            # [str] or None

    def attribute(self, attr_id):
        for k, v in self.attributes:
            if k == attr_id:
                return v
        return None


def encode(obj):
    out = bytearray([START]) + u32(obj.relation_id)
    out += vlq(obj.class_id) + vlq(obj.class_flags) + vlq(obj.attribute_id)
    for attr_id, value in obj.attributes:
        out += bytes([ATTRIBUTE]) + vlq(attr_id) + pvalue.encode(value)
    if obj.vartypes is not None:
        out += bytes([VARTYPES]) + typeinfo.encode_vartypes(obj.vartypes)
    if obj.varnames is not None:
        out += bytes([VARNAMES]) + typeinfo.encode_varnames(obj.varnames)
    for child in obj.children:
        out += encode(child)
    for rel_id, rel_value in obj.relations:
        out += bytes([RELATION]) + vlq(rel_id) + u32(rel_value)
    out.append(END)
    return bytes(out)


def decode(reader, nesting=1):
    if reader.u8("object tag") != START:
        raise WireError("object does not start with 0xA1")
    return _body(reader, nesting)


def _body(reader, nesting):
    if nesting > MAX_NESTING:
        raise WireError("objects nested deeper than 64 levels")
    obj = Obj(reader.u32("relation id"), reader.vlq("class id") & 0xFFFFFFFF,
              reader.vlq("class flags") & 0xFFFFFFFF, reader.vlq("attribute id") & 0xFFFFFFFF)
    while True:
        tag = reader.u8("object element tag")
        if tag == END:
            return obj
        if tag == ATTRIBUTE:
            attr_id = reader.vlq32("attribute id")
            value = pvalue.decode(reader)
            obj.attributes = [(k, v) for k, v in obj.attributes if k != attr_id] + [(attr_id, value)]
        elif tag == START:
            obj.children.append(_body(reader, nesting + 1))
        elif tag == RELATION:
            obj.relations.append((reader.vlq32("relation id"), reader.u32("relation value")))
        elif tag == IGNORED:
            continue
        elif tag == VARTYPES:
            obj.vartypes = typeinfo.decode_vartypes(reader)
        elif tag == VARNAMES:
            obj.varnames = typeinfo.decode_varnames(reader)
        else:
            raise WireError(f"unknown object element tag 0x{tag:02X}")
