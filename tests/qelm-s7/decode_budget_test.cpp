// Decoded values cost a record per element: a reply of a few megabytes must
// not make the client allocate gigabytes. Arrays keep their element records
// in one block, and one message's values stay within the decode budget.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_probe.h"
#include "codec/type_info.h"
#include "codec/value_codec.h"
#include "requests/object_requests.h"
#include "requests/variables.h"
#include "scripted_peer.h"

using qelm_test::AllocProbe;

namespace {

constexpr size_t kMiB = 1024 * 1024;

using qelm_test::putVlq;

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

// A read of `items` variables from a peer that answers with `message`.
struct ScriptedRead {
    ScriptedRead(const std::vector<uint8_t>& message, uint32_t items)
        : addresses(items, qelm_s7_item_address{8, 9, nullptr, 0}) {
        peer.feed(qelm_test::framed(message));
        for (const auto& a : addresses) pointers.push_back(&a);
        list = {pointers.data(), items};
    }
    qelm_test::ScriptedPeer peer;
    std::vector<qelm_s7_item_address> addresses;
    std::vector<const qelm_s7_item_address*> pointers;
    qelm_s7_address_list list{};
};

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
    ScriptedRead read(qelm_test::response(QELM_S7_FN_GET_MULTI_VARIABLES, 1, boolArrays(c.items, c.count)), c.items);
    {
        AllocProbe probe;
        qelm_s7_session* session = read.peer.newSession();
        ASSERT_NE(session, nullptr);
        qelm_s7_get_multi_variables_response reply{};
        ASSERT_EQ(qelm_s7_get_multi_variables(session, &read.list, 2, false, 5000, &reply), c.status);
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

// Values of one reply, each encoded whole (flags, type, payload).
std::vector<uint8_t> usintArray(uint32_t count) {
    std::vector<uint8_t> v{QELM_S7_FLAG_ARRAY, QELM_S7_TYPE_USINT};
    putVlq(&v, count);
    v.insert(v.end(), count, 0x07);
    return v;
}

// A struct whose members are all empty USInt arrays: three bytes each.
std::vector<uint8_t> structOfEmptyArrays(uint32_t members) {
    std::vector<uint8_t> v{0x00, QELM_S7_TYPE_STRUCT, 0x00, 0x00, 0x00, 0x01};
    for (uint32_t key = 1; key <= members; ++key) {
        putVlq(&v, key);
        v.insert(v.end(), {QELM_S7_FLAG_ARRAY, QELM_S7_TYPE_USINT, 0x00});
    }
    v.push_back(0x00);
    return v;
}

// A sparse Blob array of empty blobs: key, root id 0, length 0.
std::vector<uint8_t> sparseEmptyBlobs(uint32_t elements) {
    std::vector<uint8_t> v{QELM_S7_FLAG_SPARSE_ARRAY, QELM_S7_TYPE_BLOB};
    for (uint32_t key = 1; key <= elements; ++key) {
        putVlq(&v, key);
        v.insert(v.end(), {0x00, 0x00});
    }
    v.push_back(0x00);
    return v;
}

std::vector<uint8_t> replyOf(const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> body{0x34, 0x00};
    for (uint32_t item = 1; item <= values.size(); ++item) {
        putVlq(&body, item);
        body.insert(body.end(), values[item - 1].begin(), values[item - 1].end());
    }
    body.insert(body.end(), {0x00, 0x00, 0x00});
    return body;
}

struct RecordCase {
    const char* label;
    uint32_t charged;  // elements of the USInt array that comes first
    uint32_t emptyArrays;  // members of the struct of empty arrays; 0 for none
    uint32_t emptyBlobs;   // elements of the sparse Blob array; 0 for none
    qelm_s7_status status;
};

class DecodeBudgetRecords : public ::testing::TestWithParam<RecordCase> {};

// Records that carry no element bytes (an empty array, an empty blob) still
// cost what the hooks give them: beside an array that took most of the
// budget, many of them end the decode instead of doubling the memory.
TEST_P(DecodeBudgetRecords, EveryRecordIsCharged) {
    const RecordCase& c = GetParam();
    std::vector<std::vector<uint8_t>> values{usintArray(c.charged)};
    if (c.emptyBlobs != 0) values.push_back(sparseEmptyBlobs(c.emptyBlobs));
    if (c.emptyArrays != 0) values.push_back(structOfEmptyArrays(c.emptyArrays));
    const std::vector<uint8_t> message = qelm_test::response(QELM_S7_FN_GET_MULTI_VARIABLES, 1, replyOf(values));
    ASSERT_LT(message.size(), QELM_S7_MESSAGE_MAX_BYTES);
    const auto items = static_cast<uint32_t>(values.size());
    ScriptedRead read(message, items);
    AllocProbe probe;
    qelm_s7_session* session = read.peer.newSession();
    ASSERT_NE(session, nullptr);
    qelm_s7_get_multi_variables_response reply{};
    ASSERT_EQ(qelm_s7_get_multi_variables(session, &read.list, 2, false, 5000, &reply), c.status);
    if (c.status == QELM_S7_OK) {
        ASSERT_EQ(reply.value_count, items);
        EXPECT_EQ(qelm_s7_value_array_count(reply.values[0]), c.charged);
        for (uint32_t i = 1; i < items; ++i) {
            const uint32_t count = qelm_s7_value_is_array(reply.values[i]) ? qelm_s7_value_array_count(reply.values[i])
                                                                            : qelm_s7_value_struct_count(reply.values[i]);
            EXPECT_EQ(count, qelm_s7_value_is_array(reply.values[i]) ? c.emptyBlobs : c.emptyArrays);
        }
    }
    // The values, and the message buffer they were decoded from.
    EXPECT_LT(probe.peakBytes(), size_t{QELM_S7_DECODE_BUDGET_BYTES} + QELM_S7_MESSAGE_MAX_BYTES + kMiB);
    qelm_s7_get_multi_variables_response_free(&reply);
    qelm_s7_session_free(session);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeBudgetRecords,
    ::testing::Values(
        RecordCase{"EmptyArraysBesideACharge", 3300000, 1100000, 0, QELM_S7_PROTOCOL_ERROR},
        RecordCase{"EmptyBlobsBesideACharge", 3300000, 0, 1100000, QELM_S7_PROTOCOL_ERROR},
        // Under 16 MiB of input that once decoded to about 470 MiB.
        RecordCase{"EmptyBlobsAndArraysBesideACharge", 3300000, 1100000, 1100000, QELM_S7_PROTOCOL_ERROR},
        // Past a doubling of the entries (2^20) and still within the budget.
        RecordCase{"EmptyArraysWithinTheBudget", 1000000, 1100000, 0, QELM_S7_OK},
        RecordCase{"EmptyBlobsWithinTheBudget", 1000000, 0, 1100000, QELM_S7_OK}),
    [](const auto& info) { return std::string(info.param.label); });

// Blocks that are not values are the message's too, each at its cost: a
// budget one byte short of what a decode makes refuses it, the exact cost
// lets it through.
struct BlockCase {
    const char* label;
    std::vector<uint8_t> (*input)();
    uint64_t (*cost)();
    bool (*decode)(std::vector<uint8_t>*);  // true when it succeeds
};

constexpr uint32_t kBlockCount = 100;

// A varname list of kBlockCount empty names.
std::vector<uint8_t> emptyNames() {
    std::vector<uint8_t> v{0x00, static_cast<uint8_t>(kBlockCount * 2)};
    for (uint32_t i = 0; i < kBlockCount; ++i) v.insert(v.end(), {0x00, 0x00});
    v.insert(v.end(), {0x00, 0x00});
    return v;
}

// One block: the offsets (one more than the names) and the names' NULs.
uint64_t emptyNamesCost() { return qelm_s7_alloc_cost((kBlockCount + 1) * sizeof(uint32_t) + kBlockCount); }

bool decodeNames(std::vector<uint8_t>* bytes) {
    qelm_s7_buf in{bytes->data(), bytes->data() + bytes->size()};
    qelm_s7_varname_list list{};
    const uint8_t code = qelm_s7_varname_list_decode(&in, &list);
    qelm_s7_varname_list_free(&list);
    return code == QELM_S7_WIRE_OK;
}

// An Explore reply body of kBlockCount objects with nothing in them.
std::vector<uint8_t> bareObjects() {
    std::vector<uint8_t> v{0x34, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
    for (uint32_t i = 0; i < kBlockCount; ++i) v.insert(v.end(), {0xA1, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0xA2});
    v.push_back(0x00);
    return v;
}

// The objects, and the array of pointers to them as it doubles from 16.
uint64_t bareObjectsCost() {
    uint64_t cost = kBlockCount * qelm_s7_alloc_cost(sizeof(qelm_s7_object));
    for (uint64_t capacity = 16; capacity / 2 < kBlockCount; capacity *= 2)
        cost += qelm_s7_alloc_cost(capacity * sizeof(qelm_s7_object*));
    return cost;
}

bool decodeExplore(std::vector<uint8_t>* bytes) {
    qelm_s7_buf in{bytes->data(), bytes->data() + bytes->size()};
    qelm_s7_explore_response reply{};
    const qelm_s7_status status = qelm_s7_explore_decode_response(&in, &reply);
    EXPECT_TRUE(status == QELM_S7_OK || status == QELM_S7_PROTOCOL_ERROR) << int{status};
    qelm_s7_explore_response_free(&reply);
    return status == QELM_S7_OK;
}

class DecodeBudgetBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DecodeBudgetBlocks, ChargedAtWhatTheyCost) {
    const BlockCase& c = GetParam();
    std::vector<uint8_t> input = c.input();
    for (const uint64_t budget : {c.cost() - 1, c.cost()}) {
        AllocProbe probe;
        qelm_s7_decode_budget_open_bytes(budget);
        EXPECT_EQ(c.decode(&input), budget == c.cost()) << budget;
        qelm_s7_decode_budget_close();
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, DecodeBudgetBlocks,
                         ::testing::Values(BlockCase{"VarnameList", emptyNames, emptyNamesCost, decodeNames},
                                           BlockCase{"ExploreObjects", bareObjects, bareObjectsCost, decodeExplore}),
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
