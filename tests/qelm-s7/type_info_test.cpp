/*
 * Tests the decoders for type-information lists: offset-information records chosen by a kind
 * number, the vartype list of members with its side table of shapes, and the varname list of
 * member names. The offset-information test is table-driven. kindTable gives each kind's wire
 * fields in order, wireOf fills them with distinct bytes and records the value each field must
 * read as, and fieldsOf flattens the decoded record so that every field missing from a row must
 * read zero. The list tests cover block lengths and boundaries, growth, truncation at every byte
 * and allocation failure, using AllocProbe to check that nothing stays allocated. Return codes
 * seen here are 0 for success, 1 for a null argument, 2 for short input, 3 for a refused kind and
 * 4 for allocation failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "codec/type_info.h"
#include "hex.h"

using qelm_test::hex;

namespace {

// One wire field of an offset information: its name and width in bytes.
struct Field {
    std::string name;
    int width;
};

// The twelve-byte head shared by most kinds: two 2-byte values, then two 4-byte values.
std::vector<Field> head() { return {{"short_value1", 2}, {"short_value2", 2}, {"value1", 4}, {"value2", 4}}; }
std::vector<Field> array() { return {{"array_lower_bound", 4}, {"array_count", 4}}; }
std::vector<Field> dims() {
    std::vector<Field> f;
    for (int i = 0; i < 6; ++i) f.push_back({"dim_lower_bounds" + std::to_string(i), 4});
    for (int i = 0; i < 6; ++i) f.push_back({"dim_counts" + std::to_string(i), 4});
    return f;
}
// On the wire value2 comes before value1, so a decoder that swapped them would fail the
// distinct-byte check.
std::vector<Field> pair() { return {{"struct_array_value2", 4}, {"struct_array_value1", 4}}; }
std::vector<Field> structInfo() {
    return {{"struct_relation_id", 4}, {"struct_info0", 4}, {"struct_info1", 4}, {"struct_info2", 4}, {"struct_info3", 4}};
}
// Inclusive range: extra(2, 4) gives extra2, extra3 and extra4.
std::vector<Field> extra(int first, int last) {
    std::vector<Field> f;
    for (int i = first; i <= last; ++i) f.push_back({"extra" + std::to_string(i), 4});
    return f;
}
std::vector<Field> join(std::initializer_list<std::vector<Field>> parts) {
    std::vector<Field> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One kind, its fields in wire order, and the three shape flags its decode must set.
struct KindRow {
    uint16_t kind;
    std::vector<Field> fields;
    uint8_t isStruct, isArray, isMulti;
};

// Kind 0 is the odd layout: array_count sits between extra1 and extra2, and the record ends with
// the dimensions. Kinds 1 and 8 hold two 2-byte values in opposite orders. Kind 15 is head, struct
// info and two extras.
std::vector<KindRow> kindTable() {
    std::vector<KindRow> rows = {
        {0, join({head(), structInfo(), extra(0, 1), {{"array_count", 4}}, extra(2, 4), dims()}), 1, 0, 1},
        {1, {{"value2", 2}, {"value1", 2}}, 0, 0, 0},
        {8, {{"value1", 2}, {"value2", 2}}, 0, 0, 0},
        {15, join({head(), structInfo(), extra(0, 1)}), 1, 0, 0},
    };
    // Kinds 2 to 7 and 9 to 14 share layouts pairwise, seven apart, so each loop adds both kinds
    // of one layout.
    for (uint16_t base : {2, 9}) rows.push_back({base, head(), 0, 0, 0});
    for (uint16_t base : {3, 10}) rows.push_back({base, join({head(), array()}), 0, 1, 0});
    for (uint16_t base : {4, 11}) rows.push_back({base, join({head(), array(), dims()}), 0, 0, 1});
    for (uint16_t base : {5, 12}) rows.push_back({base, join({head(), structInfo()}), 1, 0, 0});
    for (uint16_t base : {6, 13}) rows.push_back({base, join({head(), array(), pair(), structInfo()}), 1, 1, 0});
    for (uint16_t base : {7, 14}) rows.push_back({base, join({head(), array(), dims(), pair(), structInfo()}), 1, 0, 1});
    return rows;
}

// Every field of the record by the names used in the table.
std::map<std::string, uint64_t> fieldsOf(const qelm_s7_offset_info& o) {
    // Signed bounds are cast to uint32_t, so a bound of -2 compares as 0xFFFFFFFE, the same bit
    // pattern wireOf builds from bytes.
    std::map<std::string, uint64_t> m = {
        {"short_value1", o.short_value1}, {"short_value2", o.short_value2},
        {"value1", o.value1}, {"value2", o.value2},
        {"struct_relation_id", o.shape.struct_relation_id},
        {"array_lower_bound", static_cast<uint32_t>(o.shape.array_lower_bound)}, {"array_count", o.shape.array_count},
        {"struct_array_value1", o.struct_array_value1}, {"struct_array_value2", o.struct_array_value2},
    };
    for (int i = 0; i < 4; ++i) m["struct_info" + std::to_string(i)] = o.struct_info[i];
    for (int i = 0; i < 6; ++i) {
        m["dim_lower_bounds" + std::to_string(i)] = static_cast<uint32_t>(o.shape.dim_lower_bounds[i]);
        m["dim_counts" + std::to_string(i)] = o.shape.dim_counts[i];
    }
    // Five extras and four struct_info slots. Kind 0 uses extra0 to extra4 and struct_info0 to
    // struct_info3, the largest sets.
    for (int i = 0; i < 5; ++i) m["extra" + std::to_string(i)] = o.extra[i];
    return m;
}

// Bytes of field i: each byte distinct across the whole encoding, so a
// swapped field or a wrong byte order shows.
std::vector<uint8_t> wireOf(const std::vector<Field>& fields, std::map<std::string, uint64_t>* expected) {
    // Bytes count up from 1 across the whole record. Kind 0 is the longest at 104 bytes, so no
    // byte value repeats. For the head, short_value1 gets 01 02 and must read 0x0201, and value1
    // gets 05 06 07 08 and must read 0x08070605.
    std::vector<uint8_t> bytes;
    uint8_t next = 1;
    for (const auto& f : fields) {
        uint64_t value = 0;
        for (int b = 0; b < f.width; ++b) {
            bytes.push_back(next);
            value |= uint64_t{next} << (8 * b);  // little-endian
            next = static_cast<uint8_t>(next + 1);
        }
        (*expected)[f.name] = value;
    }
    return bytes;
}

}  // namespace

TEST(OffsetInfo, EveryKindReadsItsFieldsLittleEndianInWireOrder) {
    for (const auto& row : kindTable()) {
        std::map<std::string, uint64_t> expected;
        auto bytes = wireOf(row.fields, &expected);
        bytes.push_back(0xEE);  // the next element's first byte stays unread
        // The size function must agree with the table's field widths, without the sentinel byte.
        ASSERT_EQ(qelm_s7_offset_info_size(row.kind), bytes.size() - 1) << "kind " << row.kind;

        qelm_s7_offset_info info;
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        ASSERT_EQ(qelm_s7_offset_info_decode(&buf, row.kind, &info), 0) << "kind " << row.kind;
        // Exactly the sentinel remains, so the decoder read the whole record and nothing past it.
        EXPECT_EQ(qelm_s7_buf_remaining(&buf), 1u) << "kind " << row.kind;
        EXPECT_EQ(info.kind, row.kind);
        EXPECT_EQ(info.shape.is_struct, row.isStruct) << "kind " << row.kind;
        EXPECT_EQ(info.shape.is_array, row.isArray) << "kind " << row.kind;
        EXPECT_EQ(info.shape.is_multi_array, row.isMulti) << "kind " << row.kind;
        // Fields the row does not list must come out zero, so a kind that writes into a field
        // outside its layout is caught.
        for (const auto& [name, value] : fieldsOf(info)) {
            const auto it = expected.find(name);
            EXPECT_EQ(value, it == expected.end() ? 0 : it->second) << "kind " << row.kind << " field " << name;
        }

        // One byte short: refused before anything is consumed.
        qelm_s7_buf shortBuf{bytes.data(), bytes.data() + bytes.size() - 2};
        // Code 2 is the short-input code; cutting one byte off the record, with the sentinel also
        // dropped, must fail before any read.
        EXPECT_EQ(qelm_s7_offset_info_decode(&shortBuf, row.kind, &info), 2) << "kind " << row.kind;
        EXPECT_EQ(shortBuf.cur, bytes.data());
    }
}

// Kinds 16, 17 and 0xFFFF give code 3 without moving the cursor. A null buffer or a null output
// gives code 1.
TEST(OffsetInfo, KindAboveFifteenIsRefused) {
    std::vector<uint8_t> bytes(128, 0);
    qelm_s7_offset_info info;
    for (uint16_t kind : {16, 17, 0xFFFF}) {
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        EXPECT_EQ(qelm_s7_offset_info_decode(&buf, kind, &info), 3);
        EXPECT_EQ(buf.cur, bytes.data());
    }
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    EXPECT_EQ(qelm_s7_offset_info_decode(nullptr, 1, &info), 1);
    EXPECT_EQ(qelm_s7_offset_info_decode(&buf, 1, nullptr), 1);
}

namespace {

// A kind-3 element (a one-dimensional array) with the given LID.
std::vector<uint8_t> arrayElement(uint8_t lid) {
    // The element is 32 bytes. There are 4 LID bytes (little-endian), a 4-byte symbol CRC, the
    // soft data type, 2 attribute-flag bytes whose top nibble 3 selects the offset kind, and the
    // bitoffset byte. Then come the 12-byte head and the kind-3 array fields (lower bound -2,
    // count 10). Only lid % 10 fits the single hex digit, so LIDs must stay below 10.
    return hex("0" + std::to_string(lid % 10) + " 00 00 00  AA BB CC DD  05  30 00  07"
               "  01 00  02 00  03 00 00 00  04 00 00 00  FE FF FF FF  0A 00 00 00");
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(VartypeList, ElementFieldsAndByteOrders) {
    // The block length 0x0020 is big-endian and is followed by four skipped bytes. The length
    // covers those four plus 28 bytes, and the element, which starts inside, is read whole. The
    // final 00 00 ends the list.
    auto bytes = concat({hex("00 20  00 00 00 00"), arrayElement(3), hex("00 00")});
    qelm_s7_vartype_list list;
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    ASSERT_EQ(qelm_s7_vartype_list_decode(&buf, &list), 0);
    ASSERT_EQ(list.count, 1u);
    const auto& item = list.items[0];
    EXPECT_EQ(item.lid, 3u);
    // The CRC is read little-endian while the attribute flags are read big-endian (30 00 gives
    // 0x3000). That is the contrast this test pins down.
    EXPECT_EQ(item.symbol_crc, 0xDDCCBBAAu);
    EXPECT_EQ(item.softdatatype, 5);
    EXPECT_EQ(item.attribute_flags, 0x3000);
    EXPECT_EQ(item.bitoffset_info, 7);
    const qelm_s7_vartype_shape* shape = qelm_s7_vartype_list_shape(&list, &item);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->array_lower_bound, -2);
    EXPECT_EQ(shape->array_count, 10u);
    EXPECT_EQ(shape->is_array, 1);
    EXPECT_EQ(qelm_s7_buf_remaining(&buf), 0u);
    qelm_s7_vartype_list_free(&list);
    // After a free the list is zeroed, so the second free on the next line must be a no-op.
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
    qelm_s7_vartype_list_free(&list);
}

// Members keep only a small record; the array and struct layouts sit in a
// side table, which plain leaves do not enter, in member order.
TEST(VartypeList, ShapesOnlyForArraysAndStructsInMemberOrder) {
    const auto element = [](uint8_t lid, uint8_t kind, uint8_t fill) {
        // Header bytes: LID, three zero LID bytes, four CRC bytes, soft data type 5, the kind in
        // the top nibble of the first flag byte, a zero flag byte and a zero bitoffset. The offset
        // record of that kind follows, filled with one byte value.
        std::vector<uint8_t> e = {lid, 0, 0, 0, 0, 0, 0, 0, 5, static_cast<uint8_t>(kind << 4), 0, 0};
        e.resize(e.size() + qelm_s7_offset_info_size(kind), fill);
        return e;
    };
    const auto elements = concat({element(1, 1, 0x99), element(2, 5, 0x11), element(3, 8, 0x99), element(4, 3, 0x33)});
    // The first length counts the four skipped bytes. The elements take 16 + 44 + 16 + 32 = 108
    // bytes, so the length is 112, which still fits in the low length byte.
    auto bytes = concat({{0x00, static_cast<uint8_t>(4 + elements.size()), 0, 0, 0, 0}, elements, hex("00 00")});
    qelm_s7_vartype_list list;
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    ASSERT_EQ(qelm_s7_vartype_list_decode(&buf, &list), 0);
    ASSERT_EQ(list.count, 4u);
    // Only kinds 5 (struct) and 3 (array) get shapes; kinds 1 and 8 are leaves and enter no side
    // table.
    EXPECT_EQ(list.shape_count, 2u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(list.items[i].lid, i + 1);
    EXPECT_EQ(qelm_s7_vartype_list_shape(&list, &list.items[0]), nullptr);
    EXPECT_EQ(qelm_s7_vartype_list_shape(&list, &list.items[2]), nullptr);
    const qelm_s7_vartype_shape* member = qelm_s7_vartype_list_shape(&list, &list.items[1]);
    ASSERT_NE(member, nullptr);
    // The struct's relation id is its four fill bytes 0x11, read as 0x11111111.
    EXPECT_EQ(member->struct_relation_id, 0x11111111u);
    EXPECT_EQ(member->is_struct, 1);
    EXPECT_EQ(member->array_count, 0u);
    const qelm_s7_vartype_shape* array = qelm_s7_vartype_list_shape(&list, &list.items[3]);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->array_count, 0x33333333u);
    EXPECT_EQ(array->is_array, 1);
    // Kind 3 has no struct-info fields, so the array's relation id stays 0.
    EXPECT_EQ(array->struct_relation_id, 0u);
    qelm_s7_vartype_list_free(&list);
}

// Several blocks; the first block's length counts its four skipped bytes, an
// element that starts before the block end is read in full, and a zero
// length ends the list leaving what follows for the object.
TEST(VartypeList, BlocksAndBoundaries) {
    const auto element = arrayElement(1);  // 32 bytes
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t count;
        uint32_t left;
    };
    // Lengths: 0x44 is 4 + 32 + 32. 0x30 ends 12 bytes into the second element, which is still
    // read whole. 0x24, 0x40 and 0x20 make three blocks of 1, 2 and 1 elements. In the empty case
    // a zero first length still consumes the four bytes after it. A first length of 1 still yields
    // the one element.
    const Case cases[] = {
        {"empty", hex("00 00 01 02 03 04"), 0, 0},
        {"one block of two", concat({hex("00 44 00 00 00 00"), element, element, hex("00 00")}), 2, 0},
        {"boundary inside the second element",
         concat({hex("00 30 00 00 00 00"), element, element, hex("00 00 A2")}), 2, 1},
        {"three blocks", concat({hex("00 24 00 00 00 00"), element, hex("00 40"), element, element, hex("00 20"), element,
                                 hex("00 00 A2 A2")}),
         4, 2},
        {"first length smaller than an element", concat({hex("00 01 00 00 00 00"), element, hex("00 00")}), 1, 0},
    };
    for (const auto& c : cases) {
        auto bytes = c.bytes;
        qelm_s7_vartype_list list;
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        ASSERT_EQ(qelm_s7_vartype_list_decode(&buf, &list), 0) << c.name;
        EXPECT_EQ(list.count, c.count) << c.name;
        EXPECT_EQ(qelm_s7_buf_remaining(&buf), c.left) << c.name;
        qelm_s7_vartype_list_free(&list);
    }
    // Without the four bytes that follow the first length, the list is short input even though its
    // length is zero.
    auto noSkipped = hex("00 00");
    qelm_s7_vartype_list list;
    qelm_s7_buf buf{noSkipped.data(), noSkipped.data() + noSkipped.size()};
    EXPECT_EQ(qelm_s7_vartype_list_decode(&buf, &list), 2);
}

// A name that starts before the block end is read whole even when it runs
// past it; a zero length ends the list and leaves what follows.
TEST(VarnameList, BlocksAndBoundaries) {
    // Each name is one length byte, the bytes and a NUL. The first block has no skipped bytes. In
    // the first case the length 5 covers "A" (3 bytes) and the start of "BC", which is read whole.
    // In the third case an empty name takes two bytes.
    const struct {
        const char* bytes;
        std::vector<std::string> names;
        uint32_t left;
    } cases[] = {
        {"00 05 01 41 00 02 42 43 00 00 00", {"A", "BC"}, 0},
        {"00 03 01 41 00  00 08 03 44 45 46 00 01 47 00  00 00  A2", {"A", "DEF", "G"}, 1},
        {"00 04 00 00 01 41 00 00 00", {"", "A"}, 0},
        {"00 00", {}, 0},
    };
    for (const auto& c : cases) {
        auto bytes = hex(c.bytes);
        qelm_s7_varname_list list;
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        ASSERT_EQ(qelm_s7_varname_list_decode(&buf, &list), 0) << c.bytes;
        ASSERT_EQ(list.count, c.names.size()) << c.bytes;
        for (uint32_t i = 0; i < c.names.size(); ++i) {
            uint32_t length = 0;
            EXPECT_EQ(qelm_s7_varname_list_name(&list, i, &length), c.names[i]) << c.bytes;
            EXPECT_EQ(length, c.names[i].size()) << c.bytes;
        }
        EXPECT_EQ(qelm_s7_buf_remaining(&buf), c.left) << c.bytes;
        qelm_s7_varname_list_free(&list);
        EXPECT_EQ(list.count, 0u);
        EXPECT_EQ(list.offsets, nullptr);
        // Same double-free check as for the vartype list: the first free zeroes count and offsets.
        qelm_s7_varname_list_free(&list);  // a second free is harmless
    }
}

// Many entries force the arrays past their first capacity.
TEST(TypeInfoLists, GrowPastFirstCapacity) {
    // Each entry "02 61 62 00" is 4 bytes, and 250 entries make 1000 bytes, which is 0x03E8. The
    // trailing two zero bytes end the list.
    std::vector<uint8_t> names = hex("03 E8");  // 1000 bytes of names
    for (int i = 0; i < 250; ++i) {
        auto entry = hex("02 61 62 00");
        names.insert(names.end(), entry.begin(), entry.end());
    }
    names.push_back(0);
    names.push_back(0);
    qelm_s7_varname_list list;
    qelm_s7_buf buf{names.data(), names.data() + names.size()};
    ASSERT_EQ(qelm_s7_varname_list_decode(&buf, &list), 0);
    EXPECT_EQ(list.count, 250u);
    uint32_t length = 0;
    EXPECT_STREQ(qelm_s7_varname_list_name(&list, 249, &length), "ab");
    qelm_s7_varname_list_free(&list);
}

// Truncation at every byte gives 2, leaves the list empty and leaks nothing.
bool isEmpty(const qelm_s7_vartype_list& list) { return list.count == 0 && list.items == nullptr; }
// Empty means both count zero and a null array, so a failed decode must not leave a half-built
// list behind.
bool isEmpty(const qelm_s7_varname_list& list) { return list.count == 0 && list.offsets == nullptr; }

// Every prefix from 0 bytes up to one short of the full encoding is tried with a fresh copy and a
// fresh probe. The list starts uninitialized, so the decoder itself must set it empty on failure.
template <typename List, typename Decode>
void expectEveryTruncationRefused(const std::vector<uint8_t>& encoded, Decode decode) {
    for (size_t n = 0; n < encoded.size(); ++n) {
        qelm_test::AllocProbe probe;
        auto bytes = encoded;
        List list;
        qelm_s7_buf buf{bytes.data(), bytes.data() + n};
        EXPECT_EQ(decode(&buf, &list), 2) << n;
        EXPECT_TRUE(isEmpty(list)) << n;
        EXPECT_EQ(probe.liveBlocks(), 0u) << n;
    }
}

TEST(TypeInfoLists, TruncationAtEveryByte) {
    // Two blocks of one kind-3 element each; the names are the three-name case from VarnameList.
    const auto types = concat({hex("00 24 00 00 00 00"), arrayElement(1), hex("00 20"), arrayElement(2), hex("00 00")});
    const auto names = hex("00 03 01 41 00  00 08 03 44 45 46 00 01 47 00  00 00");
    expectEveryTruncationRefused<qelm_s7_vartype_list>(types, qelm_s7_vartype_list_decode);
    expectEveryTruncationRefused<qelm_s7_varname_list>(names, qelm_s7_varname_list_decode);
}

TEST(TypeInfoLists, OutOfMemoryLeavesListsEmpty) {
    const auto names = hex("00 03 01 41 00  00 08 03 44 45 46 00 01 47 00  00 00");
    qelm_s7_varname_list list{};
    // Each call decodes the three-name list and reports whether all three came out. When the
    // decode fails, it must fail with code 4 and leave no offsets array. The second callback frees
    // whatever list was built.
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            auto bytes = names;
            qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
            const uint8_t code = qelm_s7_varname_list_decode(&buf, &list);
            if (code != 0) {
                EXPECT_EQ(code, 4);
                EXPECT_EQ(list.offsets, nullptr);
            }
            return code == 0 && list.count == 3;
        },
        [&] { qelm_s7_varname_list_free(&list); });
}
