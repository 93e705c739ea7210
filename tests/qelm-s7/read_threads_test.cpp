// The values of one read share one block, but the caller owns each value on
// its own: two threads freeing values of the same read must neither lose the
// block nor free it while the other still holds a value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "requests/variables.h"
#include "scripted_peer.h"

namespace {

// A GetMultiVariables reply body: item i answers a UDInt i, every second
// item a WString instead, so both records and strings sit in the block.
std::vector<uint8_t> mixedReply(uint8_t items) {
    std::vector<uint8_t> body{0x34, 0x00};
    for (uint8_t item = 1; item <= items; ++item) {
        body.push_back(item);
        if (item % 2 == 0) {
            body.insert(body.end(), {0x00, QELM_S7_TYPE_WSTRING, 0x03, 'a', 'b', item});
        } else {
            body.insert(body.end(), {0x00, QELM_S7_TYPE_UDINT, item});
        }
    }
    body.insert(body.end(), {0x00, 0x00, 0x00});
    return body;
}

std::vector<qelm_s7_value*> readValues(uint8_t items) {
    qelm_test::ScriptedPeer peer;
    peer.feed(qelm_test::framed(qelm_test::response(QELM_S7_FN_GET_MULTI_VARIABLES, 1, mixedReply(items))));
    std::vector<qelm_s7_item_address> addresses(items, qelm_s7_item_address{8, 9, nullptr, 0});
    std::vector<const qelm_s7_item_address*> pointers;
    for (const auto& a : addresses) pointers.push_back(&a);
    const qelm_s7_address_list list{pointers.data(), items};
    qelm_s7_session* session = peer.newSession();
    qelm_s7_get_multi_variables_response reply{};
    const qelm_s7_status status = qelm_s7_get_multi_variables(session, &list, 2, false, 5000, &reply);
    qelm_s7_session_free(session);
    EXPECT_EQ(status, QELM_S7_OK);
    std::vector<qelm_s7_value*> values(reply.values, reply.values + reply.value_count);
    reply.value_count = 0;  // the values are the caller's now
    qelm_s7_get_multi_variables_response_free(&reply);
    return values;
}

TEST(ReadValuesOnTwoThreads, EachThreadFreesHalfOfOneRead) {
    constexpr uint8_t kItems = 40;
    for (int round = 0; round < 50; ++round) {
        std::vector<qelm_s7_value*> values = readValues(kItems);
        ASSERT_EQ(values.size(), kItems);
        std::atomic<int> ready{0};
        // Each thread frees every second value, starting at `first`, after
        // reading it, so a block freed early is a use after free as well.
        const auto freeHalf = [&](size_t first) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            for (size_t i = first; i < values.size(); i += 2) {
                uint32_t number = 0;
                const char* text = nullptr;
                uint32_t length = 0;
                if (i % 2 == 0) {
                    EXPECT_EQ(qelm_s7_value_get_udint(values[i], &number), QELM_S7_OK);
                    EXPECT_EQ(number, i + 1);
                } else {
                    EXPECT_EQ(qelm_s7_value_get_wstring(values[i], &text, &length), QELM_S7_OK);
                    EXPECT_EQ(length, 3u);
                }
                qelm_s7_value_free(values[i]);
            }
        };
        std::thread other(freeHalf, 1);
        freeHalf(0);
        other.join();
    }
}

}  // namespace
