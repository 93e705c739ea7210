"""The program loader: what it refuses, how it numbers members, and how
addresses and names find variables."""
import copy
import os
import struct
import unittest

from sim import catalog, handlers, objects, program, pvalue as pv, requests as rq
from sim.wire import Reader
from tests.client import walk

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "..", "programs")

BASE = {"identification": "x", "datablocks": [
    {"number": 1, "name": "DB1", "members": [
        {"name": "Speed", "type": "Real"}, {"name": "Flags", "type": "Array[0..2] of Bool"}]}]}


def with_change(path, value):
    doc = copy.deepcopy(BASE)
    target = doc
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] = value
    return doc


def flatten(prog, name):
    container = objects.decode(Reader(objects.encode(catalog.type_container(prog))))
    types = {o.relation_id: o for o in container.children}
    block = next(b for b in prog.blocks + prog.areas if b.name == name)
    return walk(types, block.type_rid, name, [])


class LoaderRefusalTest(unittest.TestCase):
    def test_malformed_programs_are_refused_with_clear_messages(self):
        member = ("datablocks", 0, "members", 0)
        cases = [
            (with_change(("identification",), 5), "'identification' must be a text"),
            (with_change(("colour",), 1), "unknown key(s) colour"),
            (with_change(member + ("type",), "Reel"), "unknown type 'Reel'"),
            (with_change(member + ("type",), "Array[3..1] of Int"), "are empty or out of range"),
            (with_change(member + ("type",), "Array[0..1,0..1,0..1,0..1,0..1,0..1,0..1] of Int"),
             "1 to 6 dimensions"),
            (with_change(member + ("type",), "Array[a..b] of Int"), "must look like 0..9"),
            (with_change(member + ("lid",), 1), "data-block members start at 2"),
            (with_change(("datablocks", 0, "members", 1, "lid"), 2), "LID 2 is used twice"),
            (with_change(member + ("value",), "fast"), "a real number is needed"),
            (with_change(member + ("kind",), 3), "offset-information kind 3 does not fit"),
            (with_change(member + ("name",), "A.B"), "without '.'"),
            (with_change(("datablocks", 0, "number"), 0), "from 1 to 65535"),
            (with_change(("datablocks", 0, "type_info"), "maybe"), "'type_info' must be"),
            (with_change(("datablocks", 0, "values"), {"Nope": 1}), "no tag 'Nope'"),
            (with_change(("datablocks", 0, "values"), {"Flags[5]": True}), "no tag 'Flags[5]'"),
            (with_change(("types",), {"Loop": {"members": [{"name": "Me", "type": "Loop"}]}}),
             "contains itself"),
            (with_change(member + ("type",), "String[300]"), "String length must be 1 to 254"),
            (with_change(("limits",), {"max_read": "many"}), "'max_read' must be an integer"),
            (with_change(member + ("read_error",), "yes"), "'read_error' must be true or false"),
            (with_change(member, {"name": "S", "type": "Struct", "read_error": True,
                                  "members": [{"name": "A", "type": "Int"}]}),
             "'read_error' belongs to members without members"),
        ]
        for doc, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(program.ProgramError) as caught:
                    program.from_dict(doc)
                self.assertIn(message, str(caught.exception))

    def test_errors_name_the_place(self):
        with self.assertRaises(program.ProgramError) as caught:
            program.from_dict(with_change(("datablocks", 0, "members", 1, "type"), "Arrray"))
        self.assertTrue(str(caught.exception).startswith("datablocks[0] (DB1).members[1] (Flags)"))

    def test_unreadable_files(self):
        for content in (None, "{not json"):
            path = os.path.join(HERE, "__missing.json")
            if content:
                with open(path, "w") as f:
                    f.write(content)
            try:
                with self.assertRaises(program.ProgramError):
                    program.load(path)
            finally:
                if content:
                    os.remove(path)


class LayoutTest(unittest.TestCase):
    def test_members_start_at_lid_2_and_flatten_like_a_client(self):
        prog = program.from_dict(BASE)
        self.assertEqual(flatten(prog, "DB1"), [
            ("DB1.Speed", [2], 8), ("DB1.Flags[0]", [3, 0], 1),
            ("DB1.Flags[1]", [3, 1], 1), ("DB1.Flags[2]", [3, 2], 1)])

    def test_conformance_shapes(self):
        prog = program.load(os.path.join(PROGRAMS, "conformance.json"))
        tags = {name: lids for name, lids, _ in flatten(prog, "Shapes")}
        self.assertEqual([tags[f"Shapes.Negative[{i}]"] for i in (-2, -1, 0)], [[2, 0], [2, 1], [2, 2]])
        self.assertEqual([n for n in tags if n.startswith("Shapes.Matrix")],
                         [f"Shapes.Matrix[{r},{c}]" for r in (1, 2) for c in (0, 1, 2)])
        self.assertEqual([tags[n][1] for n in tags if n.startswith("Shapes.BitsPadded")], [0, 1, 2, 8, 9, 10])
        self.assertEqual([tags[n][1] for n in tags if n.startswith("Shapes.Bits8")], list(range(16)))
        self.assertEqual(len([n for n in tags if n.startswith("Shapes.Cube6")]), 64)
        self.assertIn("Shapes.Cube6[1,1,1,1,1,-1]", tags)
        arr = {name: lids for name, lids, _ in flatten(prog, "StructArray")}
        self.assertEqual(arr, {"StructArray.Arr[0].Field": [4, 0, 1, 5], "StructArray.Arr[1].Field": [4, 1, 1, 5]})

    def test_every_address_of_a_flattened_tag_reads_back_its_name(self):
        prog = program.load(os.path.join(PROGRAMS, "conformance.json"))
        for block in ("Shapes", "Kinds", "Nested", "StructArray", "M"):
            for name, lids, _ in flatten(prog, block):
                with self.subTest(name=name):
                    b = next(x for x in prog.blocks + prog.areas if x.name == block)
                    leaf = program.find_by_lids(b, lids)
                    self.assertEqual(f"{block}.{leaf.name}", name)
                    self.assertEqual(program.find_by_name(b, leaf.name)[1], lids)

    def test_block_shapes_of_the_conformance_program(self):
        prog = program.load(os.path.join(PROGRAMS, "conformance.json"))
        self.assertEqual(len(flatten(prog, "AllTypes")), 74)
        self.assertEqual(flatten(prog, "Chain63")[0][0], "Chain63.Root" + ".Next" * 62 + ".Leaf")
        self.assertEqual(len(flatten(prog, "Chain64")), 0)   # the client's walk stops at 64 levels
        self.assertEqual(flatten(prog, "NoType"), [])
        self.assertTrue(next(b for b in prog.blocks if b.name == "BrokenTypeInfo").type_info_fails)

    def test_addresses_that_name_nothing(self):
        prog = program.from_dict(BASE)
        block = prog.blocks[0]
        for lids in ([], [1], [9], [2, 0], [3], [3, 3], [3, 0, 0]):
            with self.subTest(lids=lids):
                leaf = program.find_by_lids(block, lids)
                self.assertTrue(leaf is None or leaf.whole_array)

    def test_demo_program_loads(self):
        prog = program.load(os.path.join(PROGRAMS, "demo.json"))
        self.assertEqual([b.name for b in prog.blocks],
                         ["Motors", "Valves", "Tanks", "Recipes", "Alarms", "Production"])
        self.assertIn(("Recipes.Table[5].Name", [3, 4, 1, 2], 19), flatten(prog, "Recipes"))

    def test_every_tag_of_both_bundled_programs_reads(self):
        for name in ("demo.json", "conformance.json"):
            prog = program.load(os.path.join(PROGRAMS, name))
            session = handlers.Session(prog, None, {}, 1, lambda: None)
            for block in prog.blocks + prog.areas:
                if block.type is None or block.type_info_fails or block.name == "Chain64":
                    continue
                for tag, lids, _ in flatten(prog, block.name):
                    with self.subTest(program=name, tag=tag):
                        value = session.read(rq.ItemAddress(block.rid, block.subarea, lids))
                        self.assertIsNotNone(value)
                        pv.encode(value)

    def test_dtl_values_read_back_alone_and_in_arrays(self):
        doc = {"identification": "x", "datablocks": [{"number": 1, "name": "Shift", "members": [
            {"name": "Start", "type": "DTL", "value": [2024, 3, 11, 2, 6, 0, 0, 0]},
            {"name": "Breaks", "type": "Array[1..3] of DTL",
             "value": [[2024, 3, 11, 2, 9, 0], [2024, 3, 11, 2, 12, 30]]},
            {"name": "Same", "type": "Array[0..1] of DTL", "value": [1999, 12, 31]}]}]}
        prog = program.from_dict(doc)
        session = handlers.Session(prog, None, {}, 1, lambda: None)
        block = prog.blocks[0]

        def fields(lids):
            packed = session.read(rq.ItemAddress(block.rid, block.subarea, lids)).data
            return list(struct.unpack(">HBBBBBBI", packed.data))

        self.assertEqual(fields([2]), [2024, 3, 11, 2, 6, 0, 0, 0])
        self.assertEqual(fields([3, 0]), [2024, 3, 11, 2, 9, 0, 0, 0])   # Breaks[1]
        self.assertEqual(fields([3, 1]), [2024, 3, 11, 2, 12, 30, 0, 0])
        self.assertEqual(fields([3, 2]), [1970, 1, 1, 5, 0, 0, 0, 0])    # no value given
        self.assertEqual(fields([4, 1]), [1999, 12, 31, 0, 0, 0, 0, 0])  # one value for all
        with self.assertRaises(program.ProgramError):
            program.from_dict(with_change(["datablocks", 0, "members", 0],
                                          {"name": "Bad", "type": "Array[0..1] of DTL", "value": [[1, 2], 3]}))


if __name__ == "__main__":
    unittest.main()
