"""Answers to the requests of one session, from the program's point of view."""
import time
from dataclasses import dataclass

from . import datatypes as dt
from . import objects, program as prog, values
from . import pvalue as pv
from . import replies, requests as rq

LIMITS_AREA, LIMITS_SUBAREA, MAX_READ_LID, MAX_WRITE_LID = 201, 1037, 1000, 1001
SESSION_VERSION, PROTECTION_LEVEL = 306, 1842
CREATE_SESSION_REQUEST_ID, SERVER_SESSION_CLASS = 285, 287
FIRST_SESSION_ID = 288
DB_FILTER_STRUCT = 1246

# Return values and error codes of refusals (the client only tells zero from non-zero).
REFUSED = 0x05
NO_SUCH_ADDRESS = 0x8104
NOT_WRITABLE = 0x8108
UNKNOWN_FUNCTION = 0x07


def expected_filter():
    return pv.Value(pv.STRUCT, pv.Struct(DB_FILTER_STRUCT, [
        (1247, pv.Value(pv.DINT, 8)), (1249, pv.Value(pv.UDINT, 0)),
        (1250, pv.Value(pv.UDINT, [0] * 32, pv.ARRAY)), (1251, pv.Value(pv.RID, 2574))]))


def session_version(identification):
    """Attribute 306 of the server session, shaped as the PLC of the capture sends it."""
    return pv.Value(pv.STRUCT, pv.Struct(314, [
        (315, pv.Value(pv.UDINT, 256)), (316, pv.Value(pv.UDINT, 192)),
        (317, pv.Value(pv.UDINT, 0x802040)), (318, pv.Value(pv.UDINT, 0x802040)),
        (319, pv.Value(pv.WSTRING, identification)), (320, pv.Value(pv.WSTRING, "2;793")),
        (321, pv.Value(pv.UINT, 3))]))


@dataclass
class Outcome:
    reply: object           # a reply record of replies.py, encoded when it is sent
    summary: str
    problem: str = None     # a refusal worth a log line


class Session:
    """One client session: its id, the echoed attribute, the program and faults."""

    def __init__(self, program, catalog, faults, index, clock):
        self.program, self.catalog, self.faults, self.clock = program, catalog, faults, clock
        self.session_id = FIRST_SESSION_ID
        self.created = False
        self.new_session_id = 0x3E0 + 2 * (index - 1)
        self.echo = None

    # ------------------------------------------------------------ dispatch
    def handle(self, function_code, request):
        handler = {rq.CREATE_OBJECT: self.create_object, rq.SET_MULTI_VARIABLES: self.set_multi,
                   rq.GET_VAR_SUBSTREAMED: self.get_var_substreamed,
                   rq.GET_MULTI_VARIABLES: self.get_multi, rq.EXPLORE: self.explore
                   }.get(function_code)
        if handler is None:
            if function_code == rq.DELETE_OBJECT:
                return Outcome(replies.Plain(0), "DeleteObject")
            return Outcome(replies.Plain(UNKNOWN_FUNCTION), rq.function_name(function_code),
                           f"function code 0x{function_code:04X} is not served")
        return handler(request)

    # ------------------------------------------------------------ set-up
    def create_object(self, req):
        summary = f"CreateObject request id {req.request_id} class {req.obj.class_id}"
        if req.request_id != CREATE_SESSION_REQUEST_ID or req.obj.class_id != SERVER_SESSION_CLASS:
            return Outcome(replies.CreateObjectReply(REFUSED, []), summary,
                           "CreateObject is not the server-session object")
        version = session_version(self.program.identification)
        self.echo = pv.encode(version)
        obj = objects.Obj(FIRST_SESSION_ID, SERVER_SESSION_CLASS, attributes=[
            (233, pv.Value(pv.WSTRING, "")), (SESSION_VERSION, version)])
        self.session_id, self.created = self.new_session_id, True
        reply = replies.CreateObjectReply(0x11, [self.session_id, self.session_id - 83], obj)
        return Outcome(reply, f"{summary} -> session {self.session_id}")

    def set_multi(self, req):
        summary = f"SetMultiVariables object {req.object_id} attributes {req.attribute_ids}"
        if req.object_id == 0:
            errors = [(i + 1, NOT_WRITABLE) for i in range(len(req.values))]
            return Outcome(replies.SetMultiVariablesReply(0, errors, req.integrity),
                           summary, "variables of the simulated PLC are read-only")
        if req.object_id != self.session_id or req.attribute_ids != [SESSION_VERSION] \
                or req.values[0] != self.echo:
            errors = [(i + 1, REFUSED) for i in range(len(req.values))]
            return Outcome(replies.SetMultiVariablesReply(REFUSED, errors, req.integrity),
                           summary, "SetMultiVariables does not echo attribute 306 byte for byte")
        return Outcome(replies.SetMultiVariablesReply(0, [], req.integrity), summary)

    def get_var_substreamed(self, req):
        summary = f"GetVarSubStreamed object {req.object_id} attribute {req.attribute_id}"
        if req.object_id != self.session_id or req.attribute_id != PROTECTION_LEVEL:
            return Outcome(replies.GetVarSubStreamedReply(REFUSED, pv.Value(pv.NULL),
                                                          req.integrity),
                           summary, "GetVarSubStreamed of an unknown object or attribute")
        level = self.faults.get("protection_level", self.program.protection_level)
        value = pv.Value(pv.UDINT, level)
        return Outcome(replies.GetVarSubStreamedReply(0, value, req.integrity),
                       f"{summary} -> {level}")

    # ------------------------------------------------------------ variables
    def get_multi(self, req):
        count = len(req.addresses)
        summary = f"GetMultiVariables {count} item(s): " + " ".join(str(a) for a in req.addresses[:4])
        if count > 4:
            summary += " ..."
        if self.program.max_read > 0 and count > self.program.max_read:
            return Outcome(replies.GetMultiVariablesReply(REFUSED, integrity=req.integrity),
                           summary, f"{count} items exceed the limit of {self.program.max_read}")
        reply = replies.GetMultiVariablesReply(integrity=req.integrity)
        for item, address in enumerate(req.addresses, 1):
            value = self.read(address)
            if value is None:
                reply.errors.append((item, NO_SUCH_ADDRESS))
            else:
                reply.values.append((item, value))
        return Outcome(reply, f"{summary} -> {len(reply.values)} value(s), "
                                       f"{len(reply.errors)} error(s)")

    def read(self, address):
        if address.area == LIMITS_AREA and address.subarea == LIMITS_SUBAREA:
            if address.lids == [MAX_READ_LID]:
                return self.limit("max_read", self.program.max_read)
            if address.lids == [MAX_WRITE_LID]:
                return self.limit("max_write", self.program.max_write)
            return None
        block = self.program.block_by_rid(address.area)
        if block is None or address.subarea != block.subarea:
            return None
        if block.subarea == prog.DB_SUBAREA and address.lids == [prog.TYPE_INFO_LID]:
            return None if block.type_info_fails else pv.Value(pv.RID, block.type_rid)
        leaf = prog.find_by_lids(block, address.lids)
        return None if leaf is None or leaf.member.read_error else self.leaf_value(block, leaf)

    def limit(self, key, declared):
        spec = self.faults.get(key, declared)
        if spec == "error":
            return None
        if isinstance(spec, dict):
            return pv.Value(pv.TYPE_IDS[spec["type"].lower()], spec["value"])
        return pv.Value(pv.DINT, spec)

    def leaf_value(self, block, leaf):
        member = leaf.member
        if leaf.whole_array:
            if member.sdt in (dt.STRING, dt.DTL):
                return None
            elements = [self.element_value(block, member, None, i) for i in range(member.count)]
            return pv.Value(dt.value_type(member.sdt), elements, pv.ARRAY)
        if member.sdt not in dt.BROWSABLE and dt.value_type(member.sdt) == pv.NULL:
            return pv.Value(pv.NULL)
        return values.to_pvalue(member.sdt, self.element_value(block, member, leaf.name, leaf.element),
                                member.strlen)

    def element_value(self, block, member, name, element):
        if name is not None and name in block.values:
            value = block.values[name]
        elif member.dims and isinstance(member.value, list) and prog.per_element(member.sdt, member.value):
            value = member.value[element] if element < len(member.value) else None
        else:
            value = member.value
        if value is None:
            value = values.default(member.sdt)
        if member.dynamic and self.clock() is not None:
            value = values.animate(member.sdt, value, member.dynamic, self.clock())
        return value

    # ------------------------------------------------------------ browse
    def explore(self, req):
        summary = f"Explore {req.explore_id} attributes {req.attribute_ids}"
        reply = replies.ExploreReply(req.explore_id, integrity=req.integrity)
        if req.explore_id == 3:
            if len(req.filters) != 1 or pv.encode(req.filters[0]) != pv.encode(expected_filter()):
                reply.return_value = REFUSED
                return Outcome(reply, summary,
                               "Explore 3 without the data-block filter (struct 1246)")
            reply.encoded_objects = self.catalog.blocks()
            return Outcome(reply, f"{summary} -> {len(self.program.blocks)} block(s)")
        if req.explore_id == 537:
            reply.encoded_objects = self.catalog.types()
            return Outcome(reply, f"{summary} -> {len(self.program.types)} type(s)")
        reply.return_value = REFUSED
        return Outcome(reply, summary, f"Explore of unknown object {req.explore_id}")


def wall_clock():
    start = time.monotonic()
    return lambda: time.monotonic() - start
