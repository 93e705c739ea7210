// Decoded values cost a record per element: a reply of a few megabytes must
// not make the client allocate gigabytes. Arrays keep their element records
// in one block, and one message's values stay within the decode budget.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_probe.h"
#include "codec/value_codec.h"
#include "requests/variables.h"
#include "scripted_peer.h"

using qelm_test::AllocProbe;

namespace {

constexpr size_t kMiB = 1024 * 1024;

void putVlq(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out->push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out->push_back(groups[0]);
}

// A GetMultiVariables reply body: one Bool array of `count` elements per
// item, then the end of the values, an empty error list and integrity id 0.
std::vector<uint8_t> boolArrays(uint32_t items, uint32_t count) {
    std::vector<uint8_t> body{0x34, 0x00};
    for (uint32_t item = 1; item <= items; ++item) {
        putVlq(&body, item);
        body.insert(body.end(), {QELM_S7_FLAG_ARRAY, QELM_S7_TYPE_BOOL});
        putVlq(&body, count);
        body.insert(body.end(), count, 0x01);
    }
    body.insert(body.end(), {0x00, 0x00, 0x00});
    return body;
}

struct BudgetCase {
    const char* label;
    uint32_t items;
    uint32_t count;
    qelm_s7_status status;
    size_t peakBelow;
    size_t allocationsBelow;
};

class DecodeBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(DecodeBudget, ThroughTheRequestCycle) {
    const BudgetCase& c = GetParam();
    qelm_test::ScriptedPeer peer;
    peer.feed(qelm_test::framed(qelm_test::response(QELM_S7_FN_GET_MULTI_VARIABLES, 1, boolArrays(c.items, c.count))));
    std::vector<qelm_s7_item_address> addresses(c.items, qelm_s7_item_address{8, 9, nullptr, 0});
    std::vector<const qelm_s7_item_address*> pointers;
    for (const auto& a : addresses) pointers.push_back(&a);
    const qelm_s7_address_list list{pointers.data(), c.items};
    {
        AllocProbe probe;
        qelm_s7_session* session = peer.newSession();
        ASSERT_NE(session, nullptr);
        qelm_s7_get_multi_variables_response reply{};
        ASSERT_EQ(qelm_s7_get_multi_variables(session, &list, 2, false, 5000, &reply), c.status);
        if (c.status == QELM_S7_OK) {
            ASSERT_EQ(reply.value_count, c.items);
            for (uint32_t i = 0; i < c.items; ++i) {
                ASSERT_EQ(qelm_s7_value_array_count(reply.values[i]), c.count);
                qelm_s7_value* last = nullptr;
                uint8_t bit = 0;
                ASSERT_EQ(qelm_s7_value_array_get(reply.values[i], c.count - 1, &last), QELM_S7_OK);
                EXPECT_EQ(qelm_s7_value_get_bool(last, &bit), QELM_S7_OK);
                EXPECT_EQ(bit, 1);
                EXPECT_EQ(last->parent, reply.values[i]);
            }
        }
        EXPECT_LT(probe.peakBytes(), c.peakBelow);
        EXPECT_LT(probe.allocations(), c.allocationsBelow);
        qelm_s7_get_multi_variables_response_free(&reply);
        qelm_s7_session_free(session);
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeBudget,
    ::testing::Values(
        // 16 MiB of input, about 1.2 GiB of records: refused before any is made.
        BudgetCase{"SixteenMebibyteBoolArray", 1, 16 * 1024 * 1024 - 64, QELM_S7_PROTOCOL_ERROR, 40 * kMiB, 64},
        // Within the budget, one block of records per array.
        BudgetCase{"MillionBools", 1, 1000000, QELM_S7_OK, 110 * kMiB, 64},
        // Five arrays each within the budget, together beyond it.
        BudgetCase{"FiveMillionBoolsInFiveItems", 5, 1000000, QELM_S7_PROTOCOL_ERROR, 300 * kMiB, 96}),
    [](const auto& info) { return std::string(info.param.label); });

// A value decoded on its own gets a budget of its own.
TEST(DecodeBudgetAlone, AValueOutsideAMessageIsBoundedToo) {
    std::vector<uint8_t> bytes{QELM_S7_FLAG_ARRAY, QELM_S7_TYPE_BOOL};
    const uint32_t count = QELM_S7_DECODE_BUDGET_BYTES / 16;
    putVlq(&bytes, count);
    bytes.insert(bytes.end(), count, 0x00);
    qelm_s7_buf in{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_value* value = nullptr;
    AllocProbe probe;
    EXPECT_EQ(qelm_s7_value_decode(&in, &value), QELM_S7_WIRE_MALFORMED);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(probe.allocations(), 0u);
}

}  // namespace
