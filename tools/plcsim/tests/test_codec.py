"""Encoders and decoders against the golden bytes of the protocol description."""
import unittest

from sim import objects, pvalue as pv, typeinfo
from sim.requests import OBJECT_QUALIFIER, ItemAddress
from sim.wire import Reader, WireError, svlq, vlq


class VlqTest(unittest.TestCase):
    def test_unsigned_examples(self):
        for value, hexed in [(0, "00"), (127, "7f"), (128, "8100"), (300, "822c"), (16383, "ff7f"),
                             (16384, "818000"), (2**56 - 1, "ffffffffffffff7f"),
                             (2**56, "80c080808080808000"), (2**64 - 1, "ff" * 9)]:
            with self.subTest(value=value):
                self.assertEqual(vlq(value).hex(), hexed)
                self.assertEqual(Reader(bytes.fromhex(hexed)).vlq(), value)

    def test_signed_examples(self):
        for value, hexed in [(0, "00"), (63, "3f"), (-1, "7f"), (64, "8040"), (-64, "ff40"),
                             (-65, "ff3f"), (8191, "bf7f"), (-8192, "ffc000"),
                             (2147483647, "87ffffff7f"), (-2147483648, "f880808000"),
                             (2**55, "80a080808080808000"), (-2**63, "c08080808080808000")]:
            with self.subTest(value=value):
                self.assertEqual(svlq(value).hex(), hexed)
                self.assertEqual(Reader(bytes.fromhex(hexed)).svlq(), value)

    def test_nine_bytes_end_a_number(self):
        reader = Reader(bytes([0xFF] * 10))
        self.assertEqual(reader.svlq(), -1)
        self.assertEqual(reader.remaining(), 1)
        self.assertEqual(Reader(bytes([0xFF] * 9)).vlq(), 2**64 - 1)

    def test_sizes_at_the_boundaries(self):
        self.assertEqual(len(svlq(2**55 - 1)), 8)
        self.assertEqual(len(svlq(-(2**55))), 9)
        self.assertEqual(len(vlq(2**56 - 1)), 8)


class PValueTest(unittest.TestCase):
    def test_golden_values(self):
        cases = [
            (pv.Value(pv.STRUCT, pv.Struct(1246, [(1247, pv.Value(pv.DINT, 8))])), "0017000004de895f00080800"),
            (pv.Value(pv.UDINT, [(5, 7)], pv.SPARSE_ARRAY), "4004050700"),
            (pv.Value(pv.BOOL, 1, 0x80), "800101"),
            (pv.Value(pv.INT, [], pv.ARRAY), "100700"),
            (pv.Value(pv.UDINT, [], pv.SPARSE_ARRAY), "400400"),
            (pv.Value(pv.STRUCT, pv.Struct(7)), "00170000000700"),
            (pv.Value(pv.RID, [0x8A0E0001], pv.ARRAY), "101201" "88d0b88001"),
            (pv.Value(pv.REAL, 1.5), "000e3fc00000"),
            (pv.Value(pv.WSTRING, "ab"), "0015026162"),
            (pv.Value(pv.BLOB, b"\x01\x02"), "0014000201" "02"),
        ]
        for value, hexed in cases:
            with self.subTest(value=value):
                self.assertEqual(pv.encode(value).hex(), hexed)
                self.assertEqual(pv.decode_bytes(bytes.fromhex(hexed)), value)

    def test_packed_struct_with_flag_0x400_reads_the_second_length(self):
        raw = bytes.fromhex("0017 90000001 0000000000000001 8800 05 02 aabb")
        value = pv.decode_bytes(raw)
        self.assertEqual(value.data, pv.Packed(0x90000001, 1, 0x400, b"\xaa\xbb"))

    def test_refusals(self):
        for hexed in ["0008" + svlq(2**31).hex(),     # DInt out of range
                      "0004" + vlq(2**32).hex(),      # UDInt beyond 32 bits
                      "4007" "0100",                  # sparse array of Int
                      "40040107010800",               # repeated sparse key
                      "0016",                         # Variant
                      "0014 02 00000000 00000000 04 00".replace(" ", ""),   # Blob header type 4
                      "0015 05 6162".replace(" ", "")]:  # WString longer than the bytes
            with self.subTest(hexed=hexed), self.assertRaises(WireError):
                pv.decode_bytes(bytes.fromhex(hexed))

    def test_depth_limit(self):
        def nested(depth):
            raw = bytes.fromhex("00170000000100")
            for _ in range(depth - 1):
                raw = bytes.fromhex("00170000000101") + raw + b"\x00"
            return raw
        pv.decode_bytes(nested(64))
        with self.assertRaises(WireError):
            pv.decode_bytes(nested(65))


class ObjectTest(unittest.TestCase):
    def test_golden_object(self):
        self.assertEqual(objects.encode(objects.Obj(211, 255)).hex(), "a1000000d3817f0000a2")

    def test_decoder_skips_ignored_tags_and_refuses_unknown(self):
        obj = objects.decode(Reader(bytes.fromhex("a1000000d3817f0000a7a38169001500a2")))
        self.assertEqual(obj.attribute(233), pv.Value(pv.WSTRING, ""))
        with self.assertRaises(WireError):
            objects.decode(Reader(bytes.fromhex("a1000000d3817f0000a5a2")))
        with self.assertRaises(WireError):
            objects.decode(Reader(bytes.fromhex("a1000000d3817f0000")))


class TypeInfoTest(unittest.TestCase):
    def test_varname_blocks(self):
        self.assertEqual(typeinfo.decode_varnames(Reader(bytes.fromhex("0005014100024243000000"))), ["A", "BC"])
        self.assertEqual(typeinfo.encode_varnames(["A", "BC"]).hex(), "0007014100024243000000")
        self.assertEqual(typeinfo.encode_varnames([]).hex(), "0000")

    def test_vartype_element_layout(self):
        vt = typeinfo.VarType(0x01020304, 8, 3, {"array_lower_bound": -2, "array_count": 3}, 0xAABBCCDD, 0x412)
        raw = vt.encode()
        self.assertEqual(raw[:12].hex(), "04030201ddccbbaa08341200")
        self.assertEqual(raw[12:].hex(), "0000" "0000" "00000000" "00000000" "feffffff" "03000000")

    def test_every_kind_has_its_size_and_round_trips(self):
        sizes = {1: 4, 8: 4, 2: 12, 9: 12, 3: 20, 10: 20, 4: 68, 11: 68, 5: 32, 12: 32,
                 6: 48, 13: 48, 7: 96, 14: 96, 15: 40, 0: 104}
        items = []
        for kind, size in sizes.items():
            self.assertEqual(typeinfo.offset_size(kind), size)
            fields = {name: i + 1 for i, (name, _) in enumerate(typeinfo.OFFSET_FIELDS[kind])}
            items.append(typeinfo.VarType(kind + 2, 5, kind, fields))
        items *= 20            # more than one block
        raw = typeinfo.encode_vartypes(items)
        self.assertGreater(len(raw), typeinfo.BLOCK_BYTES)
        self.assertEqual(typeinfo.decode_vartypes(Reader(raw)), items)
        self.assertEqual(typeinfo.encode_vartypes([]).hex(), "000000000000")


class ItemAddressTest(unittest.TestCase):
    def test_golden_addresses(self):
        self.assertEqual(ItemAddress(201, 1037, [1000]).encode().hex(), "00814902880d8768")
        self.assertEqual(ItemAddress(80, 3736, []).encode().hex(), "0050019d18")
        self.assertEqual(ItemAddress(80, 3736, []).fields(), 4)

    def test_object_qualifier(self):
        self.assertEqual(OBJECT_QUALIFIER.hex(),
                         "000004e88969001200000000896a001300896b00040000")


if __name__ == "__main__":
    unittest.main()
