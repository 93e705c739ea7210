"""Request bodies: what the client sends after the 13-byte request header.

The parsers check every fixed byte strictly (a mismatch is a `Violation`);
the encoders exist for the tests' minimal client and the golden-byte tests.
"""
from dataclasses import dataclass, field

from . import objects, pvalue
from .errors import Violation
from .wire import Reader, WireError, u16, u32, vlq

INIT_SSL, EXPLORE, CREATE_OBJECT, DELETE_OBJECT = 0x05B3, 0x04BB, 0x04CA, 0x04D4
SET_VARIABLE, SET_MULTI_VARIABLES, GET_MULTI_VARIABLES = 0x04F2, 0x0542, 0x054C
SET_VAR_SUBSTREAMED, GET_VAR_SUBSTREAMED = 0x057C, 0x0586

FUNCTION_NAMES = {
    INIT_SSL: "InitSsl", EXPLORE: "Explore", CREATE_OBJECT: "CreateObject",
    DELETE_OBJECT: "DeleteObject", SET_VARIABLE: "SetVariable",
    SET_MULTI_VARIABLES: "SetMultiVariables", GET_MULTI_VARIABLES: "GetMultiVariables",
    SET_VAR_SUBSTREAMED: "SetVarSubStreamed", GET_VAR_SUBSTREAMED: "GetVarSubStreamed",
}
FUNCTION_CODES = {name: code for code, name in FUNCTION_NAMES.items()}
COUNTER_A_CODES = (CREATE_OBJECT, DELETE_OBJECT, SET_VARIABLE, SET_MULTI_VARIABLES,
                   SET_VAR_SUBSTREAMED)

OBJECT_QUALIFIER = bytes.fromhex("000004e8 8969 0012 00000000 896a 0013 00 896b 0004 00 00")
TRAILER = bytes(4)


def function_name(code):
    return FUNCTION_NAMES.get(code, f"0x{code:04X}")


@dataclass
class ItemAddress:
    area: int
    subarea: int
    lids: list = field(default_factory=list)

    def fields(self):
        return len(self.lids) + 4

    def encode(self):
        return (vlq(0) + vlq(self.area) + vlq(len(self.lids) + 1) + vlq(self.subarea)
                + b"".join(vlq(lid) for lid in self.lids))

    def __str__(self):
        return f"{self.area:#x}/{self.subarea}/{'.'.join(map(str, self.lids))}"


def _address(reader):
    if reader.vlq32("symbol CRC") != 0:
        raise Violation("item address symbol CRC is not 0")
    area = reader.vlq32("access area")
    path = reader.vlq32("path length")
    if path < 1 or path > reader.remaining():
        raise Violation(f"item address path length {path} is impossible")
    subarea = reader.vlq32("access subarea")
    return ItemAddress(area, subarea, [reader.vlq32("LID") for _ in range(path - 1)])


def _qualifier(reader):
    got = reader.take(len(OBJECT_QUALIFIER), "ObjectQualifier")
    if got != OBJECT_QUALIFIER:
        raise Violation(f"ObjectQualifier bytes {got.hex()} differ from {OBJECT_QUALIFIER.hex()}")


def _integrity_and_trailer(reader, trailer=TRAILER):
    """An optional integrity id, then the fixed trailer, then nothing."""
    integrity = None
    if reader.remaining() != len(trailer):
        integrity = reader.vlq32("integrity id")
    if reader.take(len(trailer), "trailer") != trailer or reader.remaining():
        raise Violation("request body does not end with its zero trailer")
    return integrity


def _reserved_zero(reader, what):
    if reader.u32(what) != 0:
        raise Violation(f"{what} is not zero")


@dataclass
class GetMultiVariables:
    addresses: list
    integrity: int = None
    transport_flags: int = 0x34

    def encode(self):
        body = bytes([self.transport_flags]) + TRAILER + vlq(len(self.addresses))
        body += vlq(sum(a.fields() for a in self.addresses))
        body += b"".join(a.encode() for a in self.addresses) + OBJECT_QUALIFIER
        return body + (vlq(self.integrity) if self.integrity is not None else b"") + TRAILER

    @staticmethod
    def parse(reader):
        flags = reader.u8("transport flags")
        _reserved_zero(reader, "GetMultiVariables reserved field")
        count = reader.vlq32("item count")
        total = reader.vlq32("address field count")
        if count == 0 or count * 4 > reader.remaining():
            raise Violation(f"GetMultiVariables item count {count} is impossible")
        addresses = [_address(reader) for _ in range(count)]
        if total != sum(a.fields() for a in addresses):
            raise Violation(f"address field count {total} does not match the addresses")
        _qualifier(reader)
        return GetMultiVariables(addresses, _integrity_and_trailer(reader), flags)


@dataclass
class SetMultiVariables:
    object_id: int
    attribute_ids: list
    values: list                 # raw PValue bytes per item
    addresses: list = None
    integrity: int = None

    def encode(self):
        body = b"\x34" + u32(self.object_id) + vlq(len(self.values))
        if self.object_id:
            body += vlq(len(self.attribute_ids)) + b"".join(vlq(a) for a in self.attribute_ids)
        else:
            body += vlq(sum(a.fields() for a in self.addresses))
            body += b"".join(a.encode() for a in self.addresses)
        body += b"".join(vlq(i + 1) + raw for i, raw in enumerate(self.values)) + b"\x00"
        body += OBJECT_QUALIFIER
        return body + (vlq(self.integrity) if self.integrity is not None else b"") + TRAILER

    @staticmethod
    def parse(reader):
        reader.u8("transport flags")
        object_id = reader.u32("object id")
        count = reader.vlq32("item count")
        if count * 2 > reader.remaining():
            raise Violation(f"SetMultiVariables item count {count} is impossible")
        attribute_ids, addresses = [], None
        if object_id:
            if reader.vlq32("field count") != count:
                raise Violation("SetMultiVariables field count differs from the item count")
            attribute_ids = [reader.vlq32("attribute id") for _ in range(count)]
        else:
            total = reader.vlq32("address field count")
            addresses = [_address(reader) for _ in range(count)]
            if total != sum(a.fields() for a in addresses):
                raise Violation("address field count does not match the addresses")
        values = []
        for i in range(count):
            if reader.vlq32("item number") != i + 1:
                raise Violation(f"SetMultiVariables value {i + 1} carries another item number")
            start = reader.pos
            pvalue.decode(reader)
            values.append(reader.data[start:reader.pos])
        if reader.u8("end of values") != 0:
            raise Violation("SetMultiVariables values are not closed by 00")
        _qualifier(reader)
        return SetMultiVariables(object_id, attribute_ids, values, addresses,
                                 _integrity_and_trailer(reader))


@dataclass
class CreateObject:
    request_id: int
    value: object
    obj: object
    integrity: int = None
    transport_flags: int = 0x36

    def encode(self):
        body = bytes([self.transport_flags]) + u32(self.request_id) + pvalue.encode(self.value)
        body += TRAILER + (vlq(self.integrity) if self.integrity is not None else b"")
        return body + objects.encode(self.obj) + TRAILER

    @staticmethod
    def parse(reader):
        flags = reader.u8("transport flags")
        request_id = reader.u32("request id")
        value = pvalue.decode(reader)
        _reserved_zero(reader, "CreateObject reserved field")
        integrity = None if reader.peek() == objects.START else reader.vlq32("integrity id")
        obj = objects.decode(reader)
        if reader.take(4, "trailer") != TRAILER or reader.remaining():
            raise Violation("CreateObject body does not end with its zero trailer")
        return CreateObject(request_id, value, obj, integrity, flags)


@dataclass
class GetVarSubStreamed:
    object_id: int
    attribute_id: int
    integrity: int = None

    def encode(self):
        body = b"\x34" + u32(self.object_id) + b"\x20\x04\x01" + vlq(self.attribute_id)
        body += OBJECT_QUALIFIER + u16(1)
        return body + (vlq(self.integrity) if self.integrity is not None else b"") + TRAILER

    @staticmethod
    def parse(reader):
        reader.u8("transport flags")
        object_id = reader.u32("object id")
        attribute = pvalue.decode(reader)
        if attribute.flags != pvalue.ADDRESS_ARRAY or attribute.type != pvalue.UDINT \
                or len(attribute.data) != 1:
            raise Violation(f"GetVarSubStreamed attribute is not one UDInt address: {attribute.summary()}")
        _qualifier(reader)
        if reader.u16("constant") != 1:
            raise Violation("GetVarSubStreamed constant after the ObjectQualifier is not 1")
        return GetVarSubStreamed(object_id, attribute.data[0], _integrity_and_trailer(reader))


@dataclass
class Explore:
    explore_id: int
    request_id: int = 0
    recursive: int = 1
    parents: int = 0
    attribute_ids: list = field(default_factory=list)
    filters: list = field(default_factory=list)
    integrity: int = None

    def encode(self):
        body = b"\x34" + u32(self.explore_id) + vlq(self.request_id)
        body += bytes([self.recursive, 1, self.parents])
        body += b"".join(b"\x01" + pvalue.encode(f) for f in self.filters) + b"\x00"
        body += vlq(len(self.attribute_ids)) + b"".join(vlq(a) for a in self.attribute_ids)
        return body + (vlq(self.integrity) if self.integrity is not None else b"") + TRAILER + b"\x00"

    @staticmethod
    def parse(reader):
        reader.u8("transport flags")
        explore_id = reader.u32("explore id")
        request_id = reader.vlq32("request id")
        recursive, constant, parents = reader.u8(), reader.u8(), reader.u8()
        if constant != 1 or recursive > 1 or parents > 1:
            raise Violation(f"Explore flags {recursive} {constant} {parents} are not 0/1, 1, 0/1")
        filters = []
        while True:
            marker = reader.u8("filter marker")
            if marker == 0:
                break
            if marker != 1:
                raise Violation(f"Explore filter marker {marker}, expected 1 or 0")
            filters.append(pvalue.decode(reader))
        count = reader.vlq32("attribute count")
        if count > reader.remaining():
            raise Violation(f"Explore attribute count {count} is impossible")
        ids = [reader.vlq32("attribute id") for _ in range(count)]
        integrity = _integrity_and_trailer(reader, TRAILER + b"\x00")
        return Explore(explore_id, request_id, recursive, parents, ids, filters, integrity)


PARSERS = {GET_MULTI_VARIABLES: GetMultiVariables, SET_MULTI_VARIABLES: SetMultiVariables,
           CREATE_OBJECT: CreateObject, GET_VAR_SUBSTREAMED: GetVarSubStreamed,
           EXPLORE: Explore}


def parse(function_code, body):
    """The parsed request for a known function code; None for the others."""
    parser = PARSERS.get(function_code)
    if parser is None:
        return None
    try:
        return parser.parse(Reader(body))
    except WireError as exc:
        raise Violation(f"{function_name(function_code)} request malformed: {exc}") from exc


def init_ssl_request():
    """The fixed clear-text InitSsl message, as the payload of one data TPDU."""
    return bytes.fromhex("72010012 31 0000 05b3 0000 0000 00000000 30 00000000 72010000")
