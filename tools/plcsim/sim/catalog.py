"""The program as the PLC's object tree: the data-block list that Explore of
object 3 returns and the type descriptions that Explore of object 537 returns."""
from . import objects
from . import pvalue as pv

DB_CLASS, TYPE_CONTAINER_CLASS, TYPE_CLASS = 2574, 534, 535
TYPE_CONTAINER = 537
NAME_ATTRIBUTE = 233


def _name(text):
    return (NAME_ATTRIBUTE, pv.Value(pv.WSTRING, text))


def datablock_objects(program):
    objs = [objects.Obj(b.rid, DB_CLASS, attributes=[_name(b.name)]) for b in program.blocks]
    if program.explore_decoys:
        # Objects a client must leave out: wrong RID range, no name, another class.
        objs[1:1] = [objects.Obj(0x8A0F0001, DB_CLASS, attributes=[_name("NotABlock")]),
                     objects.Obj(0x8A0EFFF0, DB_CLASS),
                     objects.Obj(0x8A0EFFF1, DB_CLASS + 1, attributes=[_name("OtherClass")]),
                     objects.Obj(0x8A0EFFF2, DB_CLASS, attributes=[(NAME_ATTRIBUTE, pv.Value(pv.UDINT, 7))])]
    return objs


def type_container(program):
    children = []
    for desc in program.types:
        children.append(objects.Obj(
            desc.rid, TYPE_CLASS, attributes=[_name(desc.name)],
            vartypes=[m.vartype() for m in desc.members],
            varnames=[m.name for m in desc.members]))
    return objects.Obj(TYPE_CONTAINER, TYPE_CONTAINER_CLASS, children=children)


class Catalog:
    """Encoded Explore objects, built once per program (large programs take a while)."""

    def __init__(self, program):
        self.program = program
        self._blocks = self._types = None

    def blocks(self):
        if self._blocks is None:
            self._blocks = b"".join(objects.encode(o) for o in datablock_objects(self.program))
        return self._blocks

    def types(self):
        if self._types is None:
            self._types = objects.encode(type_container(self.program))
        return self._types
