/*
 * Checks the object codec and the object-building API. Built objects must encode to bytes taken
 * from a real client's and a PLC's CreateObject messages, and decoded objects must encode back.
 * Each element tag, nesting depth and decode budget has an expected outcome. Decoding goes through
 * decode(), which reports the status, the object and the unread byte count; encoding goes through
 * encode(), which also checks the size function against the bytes written. Ownership rules are
 * probed too, and two allocation-failure sweeps check that a failed decode yields no object and a
 * failed build step changes nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "codec/object.h"
#include "codec/value_codec.h"
#include "hex.h"

using qelm_test::hex;
using qelm_test::toHex;

namespace {

// The server-session object of a real client's CreateObject (capture frame 6).
const char* kFrame6Object =
    "a1000000d3821f0000"
    "a3816900151553657276657253657373696f6e5f31433943333830"
    "a3822100152c303a3a3a362e303a3a5443502f4950202d3e20496e74656c2852292050524f2f31303030204d542d4e2e2e2e"
    "a3822800150a52656164205772697465"
    "a3822900150b484d49205254204f4d532b"
    "a3822a001508596f7572486f7374"
    "a3822b000402"
    "a3822c001201c9c380"
    "a3822d00150f526561642f57726974652074616773"
    "a1000000d3817f0000a38169001515537562736372697074696f6e436f6e7461696e6572a2"
    "a2";

// The object of the PLC's CreateObject response (capture frame 8).
const char* kFrame8Object =
    "a100000120821f0000a38169001500"
    "a3823200170000013a823b00048200823c00048140823d00048480c040823e00048480c040"
    "823f00151b313b36455337203231342d31484533302d30584230203b56322e32"
    "8240001505323b373933824100030003"
    "00a2";

// The length passed is the byte length from strlen.
qelm_s7_value* wstring(const char* text) { return qelm_s7_value_new_wstring(text, static_cast<uint32_t>(std::strlen(text))); }

// Sizes the buffer from qelm_s7_object_encoded_size and then requires the encoder to fill it
// exactly, so every test that encodes also checks the size function against the writer.
std::vector<uint8_t> encode(const qelm_s7_object* object) {
    std::vector<uint8_t> out(qelm_s7_object_encoded_size(object));
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    EXPECT_EQ(qelm_s7_object_encode(&buf, object), 0);
    EXPECT_EQ(buf.cur, buf.end) << "encoded size and bytes written differ";
    return out;
}

// Result of decode(): the status code, the object or null, and how many input bytes were left
// unread.
struct Decoded {
    uint8_t code;
    qelm_s7_object* object;
    uint32_t left;
};

// The bytes are taken by value so the buffer lives through the call; object starts as a non-null
// sentinel, so a failing decode is seen to write null rather than leave it alone.
Decoded decode(std::vector<uint8_t> bytes) {
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_object* object = reinterpret_cast<qelm_s7_object*>(1);
    const uint8_t code = qelm_s7_object_decode(&buf, &object);
    return {code, object, qelm_s7_buf_remaining(&buf)};
}

// A chain of `levels` objects, each the only child of the one above.
std::vector<uint8_t> nested(size_t levels) {
    std::vector<uint8_t> bytes;
    // Each header is a1, a four-byte relation id and three one-byte VLQs; the trailing a2 bytes
    // close the chain innermost first, so nested(2) is header, header, a2, a2.
    const auto header = hex("a1 00000001 01 00 00");
    for (size_t i = 0; i < levels; ++i) bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), levels, 0xA2);
    return bytes;
}

}  // namespace

// Attribute values and the child container pass to the session object, which is why only the
// session is freed at the end.
TEST(Object, ServerSessionObjectBuiltThroughTheApiEncodesToCaptureBytes) {
    qelm_s7_object* session = qelm_s7_object_new(211, 287, 0);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 233, wstring("ServerSession_1C9C380")), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 289, wstring("0:::6.0::TCP/IP -> Intel(R) PRO/1000 MT-N...")), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 296, wstring("Read Write")), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 297, wstring("HMI RT OMS+")), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 298, wstring("YourHost")), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 299, qelm_s7_value_new_udint(2)), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 300, qelm_s7_value_new_rid(0x01C9C380)), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(session, 301, wstring("Read/Write tags")), 0);
    qelm_s7_object* container = qelm_s7_object_new(211, 255, 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(container, 233, wstring("SubscriptionContainer")), 0);
    ASSERT_EQ(qelm_s7_object_add_child(session, container), 0);
    // The encoding must match the server-session object of capture frame 6 exactly.
    EXPECT_EQ(toHex(encode(session)), toHex(hex(kFrame6Object)));
    qelm_s7_object_free(session);
}

TEST(Object, PlcCreateObjectResponseDecodes) {
    auto [code, object, left] = decode(hex(kFrame8Object));
    ASSERT_EQ(code, 0);
    // left = 0 shows the decoder consumed the whole capture object.
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(qelm_s7_object_relation_id(object), 288u);
    EXPECT_EQ(qelm_s7_object_class_id(object), 287u);
    EXPECT_EQ(object->attribute_count, 2u);
    qelm_s7_value* name = nullptr;
    ASSERT_EQ(qelm_s7_object_get_attribute(object, 233, &name), 0);
    const char* text = nullptr;
    // 99 is a sentinel: the getter must overwrite it with 0 for the empty name.
    uint32_t length = 99;
    ASSERT_EQ(qelm_s7_value_get_wstring(name, &text, &length), 0);
    EXPECT_EQ(length, 0u);
    qelm_s7_value* info = nullptr;
    ASSERT_EQ(qelm_s7_object_get_attribute(object, 306, &info), 0);
    EXPECT_EQ(qelm_s7_value_struct_id(info), 314u);
    EXPECT_EQ(qelm_s7_value_struct_count(info), 7u);
    qelm_s7_value* member = nullptr;
    ASSERT_EQ(qelm_s7_value_struct_find(info, 319, &member), 0);
    ASSERT_EQ(qelm_s7_value_get_wstring(member, &text, &length), 0);
    EXPECT_EQ(std::string(text, length), "1;6ES7 214-1HE30-0XB0 ;V2.2");
    ASSERT_EQ(qelm_s7_value_struct_find(info, 321, &member), 0);
    uint16_t version = 0;
    ASSERT_EQ(qelm_s7_value_get_uint(member, &version), 0);
    EXPECT_EQ(version, 3);
    // The decoded object encodes back to the very same bytes.
    EXPECT_EQ(toHex(encode(object)), toHex(hex(kFrame8Object)));
    qelm_s7_object_free(object);
}

TEST(Object, SmallestObject) {
    qelm_s7_object* object = qelm_s7_object_new(211, 255, 0);
    // 211 is 0xD3 in the four-byte relation id, 255 is the VLQ 81 7F (128+127), and flags and
    // attribute id are single zero bytes before the end tag a2.
    EXPECT_EQ(toHex(encode(object)), "a1 00 00 00 d3 81 7f 00 00 a2");
    qelm_s7_object_free(object);
}

// One hand-built body per row: a1 opens an object, a2 ends it, a3 adds an attribute, a4 a relation
// (VLQ id and four value bytes), a7 is skipped, and a nested a1 is a child.
TEST(Object, ElementTags) {
    struct Case {
        const char* name;
        const char* bytes;
        uint8_t code;
        uint32_t attributes, children, relations;
    };
    const Case cases[] = {
        {"end only", "a1 00000001 02 03 04 a2", 0, 0, 0, 0},
        {"attribute", "a1 00000001 02 03 04 a3 05 00 04 07 a2", 0, 1, 0, 0},
        {"relation", "a1 00000001 02 03 04 a4 82 00 11 22 33 44 a2", 0, 0, 0, 1},
        {"ignored elements", "a1 00000001 02 03 04 a7 a7 a3 05 00 04 07 a7 a2", 0, 1, 0, 0},
        {"child", "a1 00000001 02 03 04 a1 00000002 05 06 07 a2 a2", 0, 0, 1, 0},
        {"unknown tag", "a1 00000001 02 03 04 a5 a2", 3, 0, 0, 0},
        {"relation id of 2^32", "a1 00000001 02 03 04 a4 90 80 80 80 00 11 22 33 44 a2", 3, 0, 0, 0},
        {"relation value cut short", "a1 00000001 02 03 04 a4 01 11 22", 3, 0, 0, 0},
        {"missing end", "a1 00000001 02 03 04 a3 05 00 04 07", 2, 0, 0, 0},
        {"child missing end", "a1 00000001 02 03 04 a1 00000002 05 06 07", 2, 0, 0, 0},
        {"header cut short", "a1 00 00", 3, 0, 0, 0},
        {"empty", "", 2, 0, 0, 0},
        {"not an object", "a3 05 00 04 07", 5, 0, 0, 0},
        // A nested start byte is a child; no nested failure reads as "no object".
        {"bad child", "a1 00000001 02 03 04 a1 00000002 05 06 07 a5", 3, 0, 0, 0},
    };
    // Every failing row must also yield a null object, never a partial one.
    for (const auto& c : cases) {
        auto [code, object, left] = decode(hex(c.bytes));
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code != 0) {
            EXPECT_EQ(object, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->attribute_count, c.attributes) << c.name;
        EXPECT_EQ(object->child_count, c.children) << c.name;
        EXPECT_EQ(object->relation_count, c.relations) << c.name;
        qelm_s7_object_free(object);
    }
}

TEST(Object, HeaderFieldsAndRelationValues) {
    // The class id VLQ 90 80 80 80 00 is 2^32, class flags 85 00 are 5*128 = 640, and the trailing
    // ff lies after the end tag, so one byte stays unread.
    auto [code, object, left] = decode(hex("a1 01020304 90 80 80 80 00 85 00 06 a4 82 00 11 22 33 44 a2 ff"));
    ASSERT_EQ(code, 0);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(object->relation_id, 0x01020304u);
    EXPECT_EQ(object->class_id, 0u);  // beyond 32 bits: the low bits stay
    EXPECT_EQ(object->class_flags, 640u);
    EXPECT_EQ(object->attribute_id, 6u);
    ASSERT_EQ(object->relation_count, 1u);
    // The relation id VLQ 82 00 is 2*128 = 256; its value is 11 22 33 44 read big-endian.
    EXPECT_EQ(object->relations[0].id, 256u);
    EXPECT_EQ(object->relations[0].value, 0x11223344u);
    // Relations encode back; the ignored and list elements never do.
    EXPECT_EQ(toHex(encode(object)), "a1 01 02 03 04 00 85 00 06 a4 82 00 11 22 33 44 a2");
    qelm_s7_object_free(object);
}

TEST(Object, RepeatedAttributeKeepsTheLastValueInTheFirstPlace) {
    auto [code, object, left] = decode(hex("a1 00000001 02 03 04 a3 05 00 04 01 a3 06 00 04 02 a3 05 00 04 03 a3 05 00 04 04 a2"));
    ASSERT_EQ(code, 0);
    // Attribute 5 appears three times with values 1, 3 and 4; the object keeps one entry for it,
    // first in order, holding the last value 4.
    ASSERT_EQ(object->attribute_count, 2u);
    EXPECT_EQ(object->attributes[0].id, 5u);
    EXPECT_EQ(object->attributes[1].id, 6u);
    uint32_t value = 0;
    ASSERT_EQ(qelm_s7_value_get_udint(object->attributes[0].value, &value), 0);
    EXPECT_EQ(value, 4u);
    qelm_s7_object_free(object);
}

TEST(Object, TypeInformationListsAreDecodedAndNeverEncoded) {
    auto [code, object, left] = decode(hex("a1 00000001 02 03 04 ac 00 03 01 41 00 00 00 a7 ab 00 00 00 00 00 00 ac 00 03 01 42 00 00 00 a2"));
    ASSERT_EQ(code, 0);
    const qelm_s7_varname_list* names = qelm_s7_object_varnames(object);
    ASSERT_EQ(names->count, 1u);
    uint32_t length = 0;
    EXPECT_STREQ(qelm_s7_varname_list_name(names, 0, &length), "B");  // a second list replaces the first
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(qelm_s7_object_vartypes(object)->count, 0u);
    // Only the header and end tag are written, 1 + 4 + 3 + 1 = 9 bytes, since the a7 element and
    // both lists never encode.
    EXPECT_EQ(qelm_s7_object_encoded_size(object), 9u);
    qelm_s7_object_free(object);
}

TEST(Object, NestingLimit) {
    auto [code64, object64, left64] = decode(nested(64));
    ASSERT_EQ(code64, 0);
    qelm_s7_object_free(object64);
    // One level past 64 is refused with code 3 and no object.
    auto [code65, object65, left65] = decode(nested(65));
    EXPECT_EQ(code65, 3);
    EXPECT_EQ(object65, nullptr);
}

// Two hundred thousand levels of a hostile reply end at the limit, promptly
// and without exhausting the stack.
TEST(Object, DeepHostileNestingReturnsAtOnce) {
    // The probe tracks live allocations, so liveBlocks() of 0 shows the failed decode freed every
    // level it had built.
    qelm_test::AllocProbe probe;
    const auto start = std::chrono::steady_clock::now();
    auto [code, object, left] = decode(nested(200000));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(probe.liveBlocks(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Objects share a message's decode budget with its values: a reply of many
// empty objects, nine bytes each, ends once their records would not fit.
TEST(Object, DecodedObjectsAreChargedToTheDecodeBudget) {
    // The root header is 8 bytes; each of the 1000 children is a 9-byte empty object, and a final
    // A2 closes the root.
    std::vector<uint8_t> bytes{0xA1, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
    for (int i = 0; i < 1000; ++i) bytes.insert(bytes.end(), {0xA1, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0xA2});
    bytes.push_back(0xA2);
    // 1 MiB is enough for all 1000 children; 64 KiB leaves about 65 bytes per child, which the
    // decoder must refuse as malformed.
    constexpr uint64_t kFits = 1024 * 1024, kTooSmall = 64 * 1024;
    for (const uint64_t budget : {kFits, kTooSmall}) {
        SCOPED_TRACE(budget);
        qelm_test::AllocProbe probe;
        qelm_s7_buf in{bytes.data(), bytes.data() + bytes.size()};
        qelm_s7_object* object = nullptr;
        // The budget is opened and closed around the decode, and peak allocation must stay within
        // it in both runs.
        qelm_s7_decode_budget_open_bytes(budget);
        const uint8_t code = qelm_s7_object_decode(&in, &object);
        qelm_s7_decode_budget_close();
        EXPECT_LE(probe.peakBytes(), budget);
        if (budget == kFits) {
            ASSERT_EQ(code, QELM_S7_WIRE_OK);
            EXPECT_EQ(qelm_s7_object_child_count(object), 1000u);
        } else {
            EXPECT_EQ(code, QELM_S7_WIRE_MALFORMED);
            EXPECT_EQ(object, nullptr);
        }
        qelm_s7_object_free(object);
        // Whether decoding succeeded or ran out of budget, freeing leaves no live block.
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

TEST(Object, SetAttributeRules) {
    qelm_s7_object* object = qelm_s7_object_new(1, 2, 3);
    qelm_s7_value* first = qelm_s7_value_new_udint(1);
    ASSERT_EQ(qelm_s7_object_set_attribute(object, 7, first), 0);
    EXPECT_EQ(qelm_s7_object_set_attribute(object, 7, first), 0);  // the same value: nothing changes
    qelm_s7_value* second = qelm_s7_value_new_udint(2);
    ASSERT_EQ(qelm_s7_object_set_attribute(object, 7, second), 0);  // replaces and frees the first
    EXPECT_EQ(object->attribute_count, 1u);

    // A member of a struct belongs to the struct: refused, whatever the id.
    qelm_s7_value* s = qelm_s7_value_new_struct(314);
    qelm_s7_value* member = qelm_s7_value_new_udint(9);
    ASSERT_EQ(qelm_s7_value_struct_set(s, 315, member), 0);
    ASSERT_EQ(qelm_s7_object_set_attribute(object, 8, s), 0);
    // Refused with 1 because member already belongs to the struct s, whatever the id; s itself now
    // belongs to the object.
    EXPECT_EQ(qelm_s7_object_set_attribute(object, 8, member), 1);
    EXPECT_EQ(qelm_s7_object_set_attribute(object, 9, member), 1);
    // A null object or null value is refused with 1, and the getter returns 1 for an attribute id
    // that was never set.
    EXPECT_EQ(qelm_s7_object_set_attribute(nullptr, 9, member), 1);
    EXPECT_EQ(qelm_s7_object_set_attribute(object, 9, nullptr), 1);
    qelm_s7_value* got = nullptr;
    EXPECT_EQ(qelm_s7_object_get_attribute(object, 10, &got), 1);
    qelm_s7_object_free(object);
}

TEST(Object, AddChildRefusesCyclesOwnedChildrenAndExcessDepth) {
    qelm_s7_object* root = qelm_s7_object_new(1, 1, 0);
    qelm_s7_object* child = qelm_s7_object_new(2, 1, 0);
    qelm_s7_object* grandchild = qelm_s7_object_new(3, 1, 0);
    ASSERT_EQ(qelm_s7_object_add_child(child, grandchild), 0);
    ASSERT_EQ(qelm_s7_object_add_child(root, child), 0);
    // Adding an object to itself, an ancestor under its descendant, or a child that already has a
    // parent is refused with 1, leaving root with its one child.
    EXPECT_EQ(qelm_s7_object_add_child(root, root), 1);
    EXPECT_EQ(qelm_s7_object_add_child(grandchild, root), 1);
    EXPECT_EQ(qelm_s7_object_add_child(root, grandchild), 1);  // already has a parent
    EXPECT_EQ(qelm_s7_object_add_child(nullptr, grandchild), 1);
    EXPECT_EQ(qelm_s7_object_child_count(root), 1u);

    // A chain can grow to the limit and no further.
    qelm_s7_object* tip = grandchild;
    // root is level 1 and grandchild level 3, so this loop adds levels 4 through
    // QELM_S7_OBJECT_MAX_DEPTH and leaves tip exactly at the limit.
    for (int level = 4; level <= QELM_S7_OBJECT_MAX_DEPTH; ++level) {
        qelm_s7_object* next = qelm_s7_object_new(static_cast<uint32_t>(level), 1, 0);
        ASSERT_EQ(qelm_s7_object_add_child(tip, next), 0) << level;
        tip = next;
    }
    qelm_s7_object* tooDeep = qelm_s7_object_new(99, 1, 0);
    EXPECT_EQ(qelm_s7_object_add_child(tip, tooDeep), 1);
    // A two-level subtree does not fit under a level-63 object either.
    qelm_s7_object* pair = qelm_s7_object_new(100, 1, 0);
    // A refused child stays unparented, so tooDeep can still go under pair.
    ASSERT_EQ(qelm_s7_object_add_child(pair, tooDeep), 0);
    EXPECT_EQ(qelm_s7_object_add_child(tip, pair), 1);
    // pair was refused, so it and tooDeep stay with the caller and are freed here rather than with
    // root.
    qelm_s7_object_free(pair);
    // The size function must agree with the writer even on a full-depth tree.
    EXPECT_EQ(encode(root).size(), qelm_s7_object_encoded_size(root));
    qelm_s7_object_free(root);
}

TEST(Object, OutOfMemorySweepOverDecoding) {
    // Drops the last two hex digits, frame 8's closing a2, so attributes, a relation, type lists
    // and a child are appended inside that object before a final a2 closes it.
    const auto bytes = hex(std::string(kFrame8Object).substr(0, std::string(kFrame8Object).size() - 2) +
                           "a3 05 00 04 01 a3 05 00 04 02 a4 01 00 00 00 01 ab 00 00 00 00 00 00 ac 00 03 01 41 00 00 00 "
                           "a1 00000002 05 06 07 a2 a2");
    qelm_s7_object* object = nullptr;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            auto copy = bytes;
            qelm_s7_buf buf{copy.data(), copy.data() + copy.size()};
            // A failed allocation must surface as code 1 or 4 with no object; this lambda returns
            // true only on a full decode, and the second frees what that decode built.
            const uint8_t code = qelm_s7_object_decode(&buf, &object);
            if (code != 0) {
                EXPECT_TRUE(code == 1 || code == 4) << int(code);
                EXPECT_EQ(object, nullptr);
            }
            return code == 0;
        },
        [&] {
            qelm_s7_object_free(object);
            object = nullptr;
        });
}

TEST(Object, OutOfMemorySweepOverBuilding) {
    qelm_s7_object* root = nullptr;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            root = qelm_s7_object_new(211, 287, 0);
            if (root == nullptr) return false;
            // Six udint attributes; a failed set returns 2, keeps the count at the attributes
            // already added, and leaves the value with the caller to free.
            for (uint32_t id = 1; id <= 6; ++id) {
                qelm_s7_value* value = qelm_s7_value_new_udint(id);
                if (value == nullptr) return false;
                const uint8_t code = qelm_s7_object_set_attribute(root, id, value);
                if (code != 0) {
                    EXPECT_EQ(code, 2);
                    EXPECT_EQ(root->attribute_count, id - 1);
                    qelm_s7_value_free(value);
                    return false;
                }
            }
            qelm_s7_object* child = qelm_s7_object_new(211, 255, 0);
            if (child == nullptr) return false;
            // A failed add_child returns 2 and leaves the child with the caller, so it is freed
            // here.
            const uint8_t code = qelm_s7_object_add_child(root, child);
            if (code != 0) {
                EXPECT_EQ(code, 2);
                qelm_s7_object_free(child);
                return false;
            }
            return true;
        },
        [&] {
            // Frees the root a run built and resets it for the next run.
            qelm_s7_object_free(root);
            root = nullptr;
        });
}
