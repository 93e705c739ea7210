"""PLC programs: loading and checking the JSON format, and finding a variable
by its LID path or by its tag name.

Members of every type take LIDs 2, 3, 4 ... in declaration order unless they
give one. LID 1 is never given to a member of a type that a data block uses:
the address {block RID, 2550, [1]} reads the block's type-information RID.
"""
import json
import re
import zlib
from dataclasses import dataclass, field

from . import datatypes as dt
from . import values
from .typeinfo import (ARRAY_KINDS, LEAF_KINDS, MULTI_ARRAY_KINDS, STRUCT_ARRAY_KINDS,
                       STRUCT_KINDS, STRUCT_MULTI_ARRAY_KINDS, VarType)

DB_SUBAREA, AREA_SUBAREA = 2550, 3736
TYPE_INFO_LID = 1
FIRST_MEMBER_LID = 2
DB_RID_BASE = 0x8A0E0000
DB_TYPE_RID_BASE, UDT_RID_BASE, STRUCT_RID_BASE = 0x8A110000, 0x8B000000, 0x8C000000
AREAS = (("I", 80, 0x90010000), ("Q", 81, 0x90020000), ("M", 82, 0x90030000),
         ("S7Counters", 83, 0x90060000), ("S7Timers", 84, 0x90050000))
MAX_DIMS = 6

_ARRAY_RE = re.compile(r"^array\s*\[(.*)\]\s*of\s+(.+)$", re.IGNORECASE | re.DOTALL)
_SIZED_RE = re.compile(r"^(w?string)\s*\[\s*(\d+)\s*\]$", re.IGNORECASE)
_INDEX_RE = re.compile(r"^([^\[\]]+)((?:\[[^\]]*\])?)$")

_TOP_KEYS = {"identification", "limits", "protection_level", "types", "datablocks", "areas",
             "explore_decoys", "description"}
_MEMBER_KEYS = {"name", "type", "lid", "kind", "value", "dynamic", "members", "comment", "read_error"}
_DB_KEYS = {"number", "name", "type", "members", "type_info", "values", "comment"}


class ProgramError(ValueError):
    """A program that cannot be loaded; the text says where and why."""


@dataclass
class TypeDesc:
    name: str
    rid: int
    members: list = field(default_factory=list)
    by_lid: dict = field(default_factory=dict)
    by_name: dict = field(default_factory=dict)


@dataclass
class Member:
    name: str
    lid: int
    sdt: int
    kind: int
    dims: list = field(default_factory=list)       # [(lower bound, count)], outermost first
    struct: TypeDesc = None
    strlen: int = 254
    value: object = None
    dynamic: dict = None
    read_error: bool = False       # every read of it (each element of an array) is an error item

    @property
    def multi(self):
        return self.kind in MULTI_ARRAY_KINDS + STRUCT_MULTI_ARRAY_KINDS

    @property
    def count(self):
        total = 1
        for _, c in self.dims:
            total *= c
        return total

    def element(self, position):
        """Element index and per-dimension indexes (outermost first) of a LID
        position, or None; rows of multi-dimensional BBOOL arrays are padded to 8."""
        inner = self.dims[-1][1]
        if self.multi and self.sdt == dt.BBOOL and inner % 8:
            row, col = divmod(position, inner + 8 - inner % 8)
            if col >= inner:
                return None
            position = row * inner + col
        if not 0 <= position < self.count:
            return None
        indexes, rest = [], position
        for lo, c in reversed(self.dims):
            rest, i = divmod(rest, c)
            indexes.append(lo + i)
        return position, list(reversed(indexes))

    def position(self, indexes):
        """The LID position of the element with these indexes, or None."""
        if len(indexes) != len(self.dims):
            return None
        linear = 0
        for (lo, c), i in zip(self.dims, indexes):
            if not lo <= i < lo + c:
                return None
            linear = linear * c + (i - lo)
        inner = self.dims[-1][1]
        if self.multi and self.sdt == dt.BBOOL and inner % 8:
            row, col = divmod(linear, inner)
            return row * (inner + 8 - inner % 8) + col
        return linear

    def vartype(self):
        off = {}
        if self.dims:
            off["array_lower_bound"] = self.dims[0][0] if not self.multi else self.dims[-1][0]
            off["array_count"] = self.count
            if self.multi:
                for k, (lo, c) in enumerate(reversed(self.dims)):
                    off[f"dim_lower_bound{k}"], off[f"dim_count{k}"] = lo, c
        if self.struct is not None:
            off["struct_relation_id"] = self.struct.rid
        crc = zlib.crc32(self.name.encode("utf-8"))
        return VarType(self.lid, self.sdt, self.kind, off, crc)


@dataclass
class Block:
    number: int
    name: str
    rid: int
    type: TypeDesc = None
    type_rid: int = 0
    type_info_fails: bool = False
    values: dict = field(default_factory=dict)    # tag name below the block -> value
    subarea: int = DB_SUBAREA


@dataclass
class Program:
    identification: str
    max_read: int
    max_write: int
    protection_level: int
    types: list                  # every TypeDesc, in the order of their RIDs' creation
    blocks: list                 # data blocks, in program order
    areas: list                  # the five areas as Blocks
    explore_decoys: bool = False

    def block_by_rid(self, rid):
        for block in self.blocks + self.areas:
            if block.rid == rid:
                return block
        return None


def _fail(where, text):
    raise ProgramError(f"{where}: {text}")


def _check_keys(obj, allowed, where):
    if not isinstance(obj, dict):
        _fail(where, f"expected an object, got {type(obj).__name__}")
    unknown = sorted(set(obj) - allowed)
    if unknown:
        _fail(where, f"unknown key(s) {', '.join(unknown)}")


class _Loader:
    def __init__(self, doc):
        self.doc = doc
        self.types = []
        self.udts = {}
        self.udt_docs = {}
        self.loading = []
        self.struct_count = 0

    def udt(self, name, where):
        if name in self.udts:
            return self.udts[name]
        if name in self.loading:
            _fail(where, f"type '{name}' contains itself ({' -> '.join(self.loading + [name])})")
        doc = self.udt_docs[name]
        self.loading.append(name)
        desc = TypeDesc(name, UDT_RID_BASE + 1 + list(self.udt_docs).index(name))
        self.fill(desc, doc.get("members"), f"types.{name}")
        self.loading.pop()
        self.udts[name] = desc
        self.types.append(desc)
        return desc

    def fill(self, desc, members, where):
        if not isinstance(members, list):
            _fail(where, "'members' must be a list")
        next_lid = FIRST_MEMBER_LID
        for i, doc in enumerate(members):
            member = self.member(doc, f"{where}.members[{i}]", next_lid)
            if member.lid in desc.by_lid:
                _fail(f"{where}.members[{i}]", f"LID {member.lid} is used twice")
            if member.name in desc.by_name:
                _fail(f"{where}.members[{i}]", f"member name '{member.name}' is used twice")
            desc.members.append(member)
            desc.by_lid[member.lid] = member
            desc.by_name[member.name] = member
            next_lid = max(next_lid, member.lid + 1)

    def member(self, doc, where, next_lid):
        _check_keys(doc, _MEMBER_KEYS, where)
        name, tname = doc.get("name"), doc.get("type")
        if not isinstance(name, str) or not name or len(name.encode("utf-8")) > 255 \
                or any(c in name for c in ".[]"):
            _fail(where, f"member name {name!r} must be 1 to 255 bytes without '.', '[' or ']'")
        where = f"{where} ({name})"
        if not isinstance(tname, str):
            _fail(where, "'type' must be a text such as \"Int\" or \"Array[0..3] of Real\"")
        lid = doc.get("lid", next_lid)
        if not isinstance(lid, int) or isinstance(lid, bool) or not 1 <= lid <= 0xFFFFFFFF:
            _fail(where, f"LID {lid!r} must be an integer from 1 to 4294967295")
        dims, elem = [], tname.strip()
        match = _ARRAY_RE.match(elem)
        if match:
            dims = [self.bounds(part, where) for part in match.group(1).split(",")]
            if not 1 <= len(dims) <= MAX_DIMS:
                _fail(where, f"arrays have 1 to {MAX_DIMS} dimensions")
            elem = match.group(2).strip()
        member = Member(name, lid, 0, 0, dims)
        sized = _SIZED_RE.match(elem)
        if elem.lower() == "struct" and "members" in doc:
            self.struct_count += 1
            member.struct = TypeDesc(f"{name}_Struct", STRUCT_RID_BASE + self.struct_count)
            self.fill(member.struct, doc.get("members"), where)
            self.types.append(member.struct)
            member.sdt = dt.IDS["STRUCT"]
        elif "members" in doc:
            _fail(where, "'members' belongs only to a Struct")
        elif sized:
            member.sdt = dt.STRING if sized.group(1).lower() == "string" else dt.WSTRING
            member.strlen = int(sized.group(2))
            limit = 254 if member.sdt == dt.STRING else 16382
            if not 1 <= member.strlen <= limit:
                _fail(where, f"{sized.group(1)} length must be 1 to {limit}")
        elif dt.lookup(elem) is not None:
            member.sdt = dt.lookup(elem)
        elif elem in self.udt_docs:
            member.struct = self.udt(elem, where)
            member.sdt = dt.IDS["STRUCT"]
        else:
            _fail(where, f"unknown type '{elem}'")
        member.kind = self.kind(member, doc.get("kind"), where)
        self.member_value(member, doc, where)
        member.read_error = self.read_error(member, doc, where)
        return member

    @staticmethod
    def bounds(text, where):
        match = re.fullmatch(r"\s*(-?\d+)\s*\.\.\s*(-?\d+)\s*", text)
        if not match:
            _fail(where, f"array bounds '{text.strip()}' must look like 0..9 or -2..2")
        lo, hi = int(match.group(1)), int(match.group(2))
        if hi < lo or lo < -(1 << 31) or hi >= 1 << 31:
            _fail(where, f"array bounds {lo}..{hi} are empty or out of range")
        return lo, hi - lo + 1

    @staticmethod
    def kind(member, requested, where):
        if member.struct is not None:
            choices = (STRUCT_KINDS if not member.dims else
                       STRUCT_ARRAY_KINDS + STRUCT_MULTI_ARRAY_KINDS if len(member.dims) == 1
                       else STRUCT_MULTI_ARRAY_KINDS)
        else:
            choices = (LEAF_KINDS if not member.dims else
                       ARRAY_KINDS + MULTI_ARRAY_KINDS if len(member.dims) == 1
                       else MULTI_ARRAY_KINDS)
        if requested is None:
            return choices[0]
        if requested not in choices:
            _fail(where, f"offset-information kind {requested!r} does not fit this member; "
                         f"choose one of {', '.join(map(str, choices))}")
        return requested

    @staticmethod
    def read_error(member, doc, where):
        flag = doc.get("read_error", False)
        if not isinstance(flag, bool):
            _fail(where, "'read_error' must be true or false")
        if flag and member.struct is not None:
            _fail(where, "'read_error' belongs to members without members; flag those instead")
        return flag

    @staticmethod
    def member_value(member, doc, where):
        raw, dyn = doc.get("value"), doc.get("dynamic")
        if member.struct is not None and (raw is not None or dyn is not None):
            _fail(where, "a struct member takes no value; give its members' values")
        try:
            if raw is None:
                member.value = None
            elif member.dims and isinstance(raw, list) and per_element(member.sdt, raw):
                if len(raw) > member.count:
                    raise ValueError(f"{len(raw)} values for {member.count} elements")
                member.value = [values.convert(member.sdt, r, member.strlen) for r in raw]
            else:
                member.value = values.convert(member.sdt, raw, member.strlen)
        except ValueError as exc:
            _fail(where, f"value: {exc}")
        if dyn is not None:
            if isinstance(dyn, str):
                dyn = {"kind": dyn}
            if not isinstance(dyn, dict) or dyn.get("kind") not in values.DYNAMICS:
                _fail(where, f"dynamic must be one of {', '.join(values.DYNAMICS)}")
            member.dynamic = dyn


def per_element(sdt, values):
    """Whether an array's list holds one value per element; a DTL's own value is a
    list of integers, so an array of DTL takes a list of such lists."""
    return sdt != dt.DTL or all(isinstance(v, list) for v in values)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except OSError as exc:
        raise ProgramError(f"{path}: cannot read: {exc.strerror}") from None
    except json.JSONDecodeError as exc:
        raise ProgramError(f"{path}: not JSON: {exc}") from None
    return from_dict(doc)


def _int(doc, key, default, lo, hi, where):
    value = doc.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int) or not lo <= value <= hi:
        _fail(where, f"'{key}' must be an integer from {lo} to {hi}")
    return value


def from_dict(doc):
    _check_keys(doc, _TOP_KEYS, "program")
    ident = doc.get("identification")
    if not isinstance(ident, str):
        _fail("program", "'identification' must be a text")
    limits = doc.get("limits", {})
    _check_keys(limits, {"max_read", "max_write"}, "limits")
    loader = _Loader(doc)
    udt_docs = doc.get("types", {})
    if not isinstance(udt_docs, dict):
        _fail("types", "expected an object of type name -> {members}")
    for name, tdoc in udt_docs.items():
        _check_keys(tdoc, {"members", "comment"}, f"types.{name}")
    loader.udt_docs = udt_docs
    for name in udt_docs:
        loader.udt(name, f"types.{name}")
    blocks = [_block(loader, bdoc, f"datablocks[{i}]")
              for i, bdoc in enumerate(_list(doc, "datablocks"))]
    seen_numbers, seen_names = set(), set()
    for block in blocks:
        if block.number in seen_numbers or block.name in seen_names:
            _fail("datablocks", f"block number {block.number} or name '{block.name}' is used twice")
        seen_numbers.add(block.number)
        seen_names.add(block.name)
    areas_doc = doc.get("areas", {})
    _check_keys(areas_doc, {name for name, _, _ in AREAS}, "areas")
    areas = []
    for name, rid, type_rid in AREAS:
        desc = TypeDesc(name, type_rid)
        loader.fill(desc, areas_doc.get(name, []), f"areas.{name}")
        loader.types.append(desc)
        areas.append(Block(0, name, rid, desc, type_rid, subarea=AREA_SUBAREA))
    decoys = doc.get("explore_decoys", False)
    if not isinstance(decoys, bool):
        _fail("program", "'explore_decoys' must be true or false")
    return Program(ident, _int(limits, "max_read", 20, -(1 << 31), (1 << 31) - 1, "limits"),
                   _int(limits, "max_write", 20, -(1 << 31), (1 << 31) - 1, "limits"),
                   _int(doc, "protection_level", 1, 0, 0xFFFFFFFF, "program"),
                   loader.types, blocks, areas, decoys)


def _list(doc, key):
    value = doc.get(key, [])
    if not isinstance(value, list):
        _fail("program", f"'{key}' must be a list")
    return value


def _block(loader, bdoc, where):
    _check_keys(bdoc, _DB_KEYS, where)
    number, name = bdoc.get("number"), bdoc.get("name")
    if isinstance(number, bool) or not isinstance(number, int) or not 1 <= number <= 0xFFFF:
        _fail(where, "'number' must be an integer from 1 to 65535")
    if not isinstance(name, str) or not name or "." in name or len(name.encode("utf-8")) > 255:
        _fail(where, f"block name {name!r} must be 1 to 255 bytes without '.'")
    where = f"{where} ({name})"
    block = Block(number, name, DB_RID_BASE + number)
    block.type_rid = DB_TYPE_RID_BASE + number
    if "members" in bdoc and "type" in bdoc:
        _fail(where, "give either 'members' or 'type', not both")
    if "members" in bdoc:
        block.type = TypeDesc(name, block.type_rid)
        loader.fill(block.type, bdoc["members"], where)
        loader.types.append(block.type)
    elif bdoc.get("type") is not None:
        tname = bdoc["type"]
        if tname not in loader.udts:
            _fail(where, f"unknown type '{tname}'")
        block.type = loader.udts[tname]
        block.type_rid = block.type.rid
    if block.type is not None and TYPE_INFO_LID in block.type.by_lid:
        _fail(where, f"member '{block.type.by_lid[TYPE_INFO_LID].name}' has LID 1, which is the "
                     "address of the block's type-information RID; data-block members start at 2")
    mode = bdoc.get("type_info", "ok")
    if mode not in ("ok", "error"):
        _fail(where, "'type_info' must be \"ok\" or \"error\"")
    block.type_info_fails = mode == "error"
    raw_values = bdoc.get("values", {})
    if not isinstance(raw_values, dict):
        _fail(where, "'values' must map tag names to values")
    for tag, raw in raw_values.items():
        found = find_by_name(block, tag)
        if found is None:
            _fail(where, f"values: no tag '{tag}' in this block")
        member = found[0]
        try:
            block.values[tag] = values.convert(member.sdt, raw, member.strlen)
        except ValueError as exc:
            _fail(where, f"values['{tag}']: {exc}")
    return block


@dataclass
class Leaf:
    """A variable found by its address: the member, its element and its name."""
    member: Member
    name: str
    element: int = None          # element index for array members
    whole_array: bool = False


def find_by_lids(block, lids):
    """The leaf at a LID path below the block, or None."""
    desc, name, rest = block.type, "", list(lids)
    while desc is not None and rest:
        member = desc.by_lid.get(rest.pop(0))
        if member is None:
            return None
        name = f"{name}.{member.name}" if name else member.name
        if not member.dims:
            if member.struct is None:
                return None if rest else Leaf(member, name)
            desc = member.struct
            continue
        if not rest:
            return None if member.struct is not None else Leaf(member, name, whole_array=True)
        found = member.element(rest.pop(0))
        if found is None:
            return None
        element, indexes = found
        name += "[" + ",".join(map(str, indexes)) + "]"
        if member.struct is None:
            return None if rest else Leaf(member, name, element)
        if not rest or rest.pop(0) != 1:
            return None
        desc = member.struct
    return None


def find_by_name(block, tag):
    """(member, LID path) of a tag name below the block ("Tank.Level[2]"), or None."""
    desc, lids = block.type, []
    parts = tag.split(".")
    for i, part in enumerate(parts):
        match = _INDEX_RE.match(part)
        if desc is None or not match or match.group(1) not in desc.by_name:
            return None
        member = desc.by_name[match.group(1)]
        lids.append(member.lid)
        index_text = match.group(2)
        if index_text:
            try:
                indexes = [int(x) for x in index_text[1:-1].split(",")]
            except ValueError:
                return None
            position = member.position(indexes) if member.dims else None
            if position is None:
                return None
            lids.append(position)
            if member.struct is not None:
                lids.append(1)
        elif member.dims and i != len(parts) - 1:
            return None
        last = i == len(parts) - 1
        if member.struct is None or (member.dims and not index_text):
            return (member, lids) if last else None
        if last:
            return None
        desc = member.struct
    return None
