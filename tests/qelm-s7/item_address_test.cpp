/*
 * Tests the item-address codec. build fills an address with init, direct field assignment and
 * push_lid. encode sizes its buffer with encoded_size and requires the cursor to land exactly on
 * the end, so every encoding check also proves that the two sizes agree. The cases cover bytes
 * taken from a captured request, field counts, null arguments, the copy and clear rules,
 * allocation failures, the fixed object qualifier and the value header. In the expectations, 1
 * marks a null argument and 2 a buffer too short or a failed allocation.
 */
#include <gtest/gtest.h>

#include <vector>

#include "alloc_probe.h"
#include "codec/item_address.h"
#include "hex.h"

using qelm_test::hex;
using qelm_test::toHex;

namespace {

struct Address {
    uint32_t area;
    uint32_t subarea;
    std::vector<uint32_t> lids;
};

// Each lid is pushed through push_lid, so the returned address owns a lids array that the caller
// must release with qelm_s7_item_address_clear.
qelm_s7_item_address build(const Address& a) {
    qelm_s7_item_address address;
    qelm_s7_item_address_init(&address);
    address.access_area = a.area;
    address.access_subarea = a.subarea;
    for (uint32_t lid : a.lids) EXPECT_EQ(qelm_s7_item_address_push_lid(&address, lid), 0);
    return address;
}

std::vector<uint8_t> encode(const qelm_s7_item_address& address) {
    std::vector<uint8_t> out(qelm_s7_item_address_encoded_size(&address));
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    EXPECT_EQ(qelm_s7_item_address_encode(&buf, &address), 0);
    EXPECT_EQ(buf.cur, buf.end);
    return out;
}

}  // namespace

// The five addresses of a real GetMultiVariables request (capture frame 28,
// items after the field count): two system addresses and the two limits.
TEST(ItemAddress, CaptureFrame28AddressesEncodeToItsBytes) {
    struct Case {
        Address address;
        const char* bytes;
    };
    // The bytes run: a zero byte, the area as a VLQ, the lid count plus one, the subarea as a VLQ,
    // then each lid. In the fourth row 201 is 81 49 (1*128+73), 1037 is 88 0D (8*128+13) and 1000
    // is 87 68 (7*128+104).
    const Case frame28[] = {
        {{50, 3451, {}}, "00 32 01 9A 7B"},
        {{201, 1081, {0}}, "00 81 49 02 88 39 00"},
        {{201, 1081, {1}}, "00 81 49 02 88 39 01"},
        {{201, 1037, {1000}}, "00 81 49 02 88 0D 87 68"},
        {{201, 1037, {1001}}, "00 81 49 02 88 0D 87 69"},
    };
    uint32_t fields = 0;
    for (const auto& c : frame28) {
        auto address = build(c.address);
        // Both sides go through toHex, so the upper-case digits written here compare equal to the
        // lower-case output.
        EXPECT_EQ(toHex(encode(address)), toHex(hex(c.bytes)));
        // The field count is the lid count plus four, so the five addresses give 4+5+5+5+5 = 24.
        EXPECT_EQ(qelm_s7_item_address_field_count(&address), c.address.lids.size() + 4);
        fields += qelm_s7_item_address_field_count(&address);
        qelm_s7_item_address_clear(&address);
    }
    EXPECT_EQ(fields, 0x18u);  // the request's total address field count
}

TEST(ItemAddress, AreaAddressWithoutLids) {
    auto address = build({80, 3736, {}});
    EXPECT_EQ(toHex(encode(address)), "00 50 01 9d 18");
    EXPECT_EQ(qelm_s7_item_address_field_count(&address), 4u);
    qelm_s7_item_address_clear(&address);
}

TEST(ItemAddress, NullArguments) {
    uint8_t bytes[8];
    qelm_s7_buf buf{bytes, bytes + 8};
    qelm_s7_item_address address;
    EXPECT_EQ(qelm_s7_item_address_init(nullptr), 1);
    EXPECT_EQ(qelm_s7_item_address_push_lid(nullptr, 1), 1);
    EXPECT_EQ(qelm_s7_item_address_field_count(nullptr), 0u);
    EXPECT_EQ(qelm_s7_item_address_encoded_size(nullptr), 0u);
    EXPECT_EQ(qelm_s7_item_address_encode(&buf, nullptr), 1);
    qelm_s7_item_address_init(&address);
    EXPECT_EQ(qelm_s7_item_address_encode(nullptr, &address), 1);
    EXPECT_EQ(qelm_s7_item_address_copy(nullptr, &address), 1);
    EXPECT_EQ(qelm_s7_item_address_copy(&address, nullptr), 1);
    qelm_s7_item_address_clear(nullptr);
}

TEST(ItemAddress, PushOntoFullPathRefuses) {
    qelm_s7_item_address address;
    qelm_s7_item_address_init(&address);
    // With the count at its maximum, push_lid refuses with 1 before it allocates, so the null
    // array stays untouched.
    address.lid_count = UINT32_MAX;  // a path that cannot grow; the array is never touched
    EXPECT_EQ(qelm_s7_item_address_push_lid(&address, 5), 1);
    EXPECT_EQ(address.lid_count, UINT32_MAX);
    EXPECT_EQ(address.lids, nullptr);
}

TEST(ItemAddress, ClearZeroesEveryFieldAndIsRepeatable) {
    auto address = build({201, 1037, {1, 2}});
    qelm_s7_item_address_clear(&address);
    EXPECT_EQ(address.access_area, 0u);
    EXPECT_EQ(address.access_subarea, 0u);
    EXPECT_EQ(address.lids, nullptr);
    EXPECT_EQ(address.lid_count, 0u);
    qelm_s7_item_address_clear(&address);
}

TEST(ItemAddress, CopyIsIndependentOfItsSource) {
    auto source = build({0x8A0E0001, 2550, {3, 7, 11}});
    qelm_s7_item_address copy;
    ASSERT_EQ(qelm_s7_item_address_copy(&source, &copy), 0);
    ASSERT_NE(copy.lids, source.lids);
    copy.lids[0] = 99;
    EXPECT_EQ(source.lids[0], 3u);
    qelm_s7_item_address_clear(&copy);
    // The source still encodes after the copy is cleared, which shows that clearing the copy
    // released only its own array.
    EXPECT_EQ(toHex(encode(source)), "00 88 d0 b8 80 01 04 93 76 03 07 0b");
    qelm_s7_item_address_clear(&source);
}

TEST(ItemAddress, CopyOntoItselfChangesNothing) {
    auto address = build({201, 1037, {1000}});
    uint32_t* lids = address.lids;
    // Copying onto itself keeps the same array pointer, so nothing is freed and then read.
    EXPECT_EQ(qelm_s7_item_address_copy(&address, &address), 0);
    EXPECT_EQ(address.lids, lids);
    EXPECT_EQ(address.lid_count, 1u);
    EXPECT_EQ(address.lids[0], 1000u);
    EXPECT_EQ(address.access_area, 201u);
    qelm_s7_item_address_clear(&address);
}

// Each run starts the source afresh, pushes four lids and copies them. The run returns false once
// it has checked an injected failure and true only when every step succeeded; the second lambda
// clears both addresses between runs.
TEST(ItemAddress, OutOfMemorySweepOverPushAndCopy) {
    qelm_s7_item_address source{}, copy{};
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            qelm_s7_item_address_init(&source);
            for (uint32_t lid = 1; lid <= 4; ++lid) {
                // A failed push must leave the count and the array exactly as they were, so the
                // lids pushed before it remain owned and are freed by clear.
                const qelm_s7_item_address before = source;
                const qelm_s7_status status = qelm_s7_item_address_push_lid(&source, lid);
                if (status != 0) {
                    EXPECT_EQ(status, 2);
                    EXPECT_EQ(source.lid_count, before.lid_count);
                    EXPECT_EQ(source.lids, before.lids);
                    return false;
                }
            }
            const qelm_s7_status status = qelm_s7_item_address_copy(&source, &copy);
            if (status != 0) {
                EXPECT_EQ(status, 2);
                // A failed copy leaves the destination empty, so the cleanup's clear on it has
                // nothing to free.
                EXPECT_EQ(copy.lids, nullptr);
                EXPECT_EQ(copy.lid_count, 0u);
                return false;
            }
            return copy.lid_count == 4 && copy.lids[3] == 4;
        },
        [&] {
            qelm_s7_item_address_clear(&source);
            qelm_s7_item_address_clear(&copy);
        });
}

TEST(ItemAddress, ObjectQualifierIsByteExact) {
    const auto expected = hex("00 00 04 E8 89 69 00 12 00 00 00 00 89 6A 00 13 00 89 6B 00 04 00 00");
    EXPECT_EQ(qelm_s7_object_qualifier_size(), 23u);
    std::vector<uint8_t> out(23);
    qelm_s7_buf buf{out.data(), out.data() + 23};
    ASSERT_EQ(qelm_s7_object_qualifier_encode(&buf), 0);
    EXPECT_EQ(buf.cur, buf.end);
    EXPECT_EQ(toHex(out), toHex(expected));
    // One byte short of the 23 needed, so it is refused with 2.
    qelm_s7_buf shortBuf{out.data(), out.data() + 22};
    EXPECT_EQ(qelm_s7_object_qualifier_encode(&shortBuf), 2);
    EXPECT_EQ(qelm_s7_object_qualifier_encode(nullptr), 1);
}

TEST(ItemAddress, ShortCursorFailsWithTwo) {
    auto address = build({201, 1037, {1000}});
    // This address encodes to eight bytes, 00 81 49 02 88 0D 87 68, one more than the buffer
    // holds.
    std::vector<uint8_t> out(7);
    qelm_s7_buf buf{out.data(), out.data() + 7};
    EXPECT_EQ(qelm_s7_item_address_encode(&buf, &address), 2);
    qelm_s7_item_address_clear(&address);
}

TEST(ItemAddress, ValueHeader) {
    std::vector<uint8_t> out(2);
    qelm_s7_buf buf{out.data(), out.data() + 2};
    // Writes a zero byte and then the given byte; the second call finds the two-byte buffer
    // already full and returns 2.
    ASSERT_EQ(qelm_s7_buf_write_value_header(&buf, 0x15), 0);
    EXPECT_EQ(toHex(out), "00 15");
    EXPECT_EQ(qelm_s7_buf_write_value_header(&buf, 0x15), 2);
}
