// Out-of-memory sweeps over every request cycle: each allocation of a cycle
// (session, body, reassembly, reply decoding, item check) fails once; the
// cycle must answer 2 and leave nothing allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "alloc_probe.h"
#include "capture_frames.h"
#include "codec/value_codec.h"
#include "hex.h"
#include "requests/object_requests.h"
#include "requests/variables.h"
#include "scripted_peer.h"

using qelm_test::captureFrames;
using qelm_test::framed;
using qelm_test::hex;
using qelm_test::response;
using qelm_test::ScriptedPeer;

namespace {

// Runs cycle on a fresh session whose peer answers with reply; every status
// but success must be out of memory.
void sweep(const std::vector<uint8_t>& reply, const std::function<qelm_s7_status(qelm_s7_session*)>& cycle) {
    // Each pass of the sweep builds its own peer and session, so a pass that fails part-way never
    // leaves unread reply bytes or a half-built session for the next pass; runs is the number of
    // passes the sweep made.
    const size_t runs = qelm_test::sweepAllocationFailures([&](qelm_test::AllocProbe&) {
        ScriptedPeer peer;
        peer.feed(reply);
        qelm_s7_session* session = peer.newSession();
        // Creating the session is itself one of the allocations the sweep can fail, so a null
        // session ends the pass as a failure rather than as an error.
        if (session == nullptr) return false;
        const qelm_s7_status status = cycle(session);
        // The session is freed before the status is judged, on every path, so whatever the session
        // allocated counts toward what must be gone after the pass.
        qelm_s7_session_free(session);
        // Only success or out of memory is allowed; streaming the integer shows which other status
        // came back.
        EXPECT_TRUE(status == QELM_S7_OK || status == QELM_S7_NO_MEMORY) << int{status};
        // The return tells the sweep whether this pass got through the whole cycle.
        return status == QELM_S7_OK;
    });
    // More than three passes shows that the cycle allocated several times, so the sweep reached
    // real failure points.
    EXPECT_GT(runs, 3u);
}

TEST(RequestOutOfMemory, GetMultiVariables) {
    sweep(captureFrames(qelm_test::kFrame30), [](qelm_s7_session* session) {
        qelm_s7_item_address items[5];
        const qelm_s7_item_address* pointers[5];
        qelm_s7_status status = QELM_S7_OK;
        // A failed LID push keeps its status and skips the later pushes, but the loop still fills
        // every item and pointer, so the clear loop below may touch all five.
        for (int i = 0; i < 5; ++i) {
            qelm_s7_item_address_init(&items[i]);
            items[i] = {201, 1037, nullptr, 0};
            if (status == QELM_S7_OK) status = qelm_s7_item_address_push_lid(&items[i], 1000);
            pointers[i] = &items[i];
        }
        if (status == QELM_S7_OK) {
            session->sequence_number = 2;
            const qelm_s7_address_list list{pointers, 5};
            qelm_s7_get_multi_variables_response r{};
            status = qelm_s7_get_multi_variables(session, &list, 2, true, 100, &r);
            qelm_s7_get_multi_variables_response_free(&r);
        }
        // This runs whether the pushes or the request failed, so LIDs pushed before a failure are
        // released too.
        for (auto& item : items) qelm_s7_item_address_clear(&item);
        return status;
    });
}

TEST(RequestOutOfMemory, GetMultiVariablesOfManyValuesInReverse) {
    // Twenty values and two errors: the arrays have to grow past their first
    // capacity, and the item check needs its flag array.
    constexpr uint32_t kItems = 22;
    std::string body = "34 00 ";
    char item[8];
    // Item numbers run from 20 down to 1, so the reply lists the values in the reverse of the
    // order they were asked for; the format writes three characters and a terminator, well within
    // the eight-byte buffer.
    for (uint32_t i = 20; i >= 1; --i) {
        std::snprintf(item, sizeof item, "%02X ", i);
        body += std::string(item) + "00 08 05 ";
    }
    body += "00 15 05 16 05 00 07";
    sweep(framed(response(QELM_S7_FN_GET_MULTI_VARIABLES, 1, hex(body))), [](qelm_s7_session* session) {
        qelm_s7_item_address address{201, 1037, nullptr, 0};
        const qelm_s7_item_address* pointers[kItems];
        // All 22 entries point at one address.
        for (auto& p : pointers) p = &address;
        const qelm_s7_address_list list{pointers, kItems};
        qelm_s7_get_multi_variables_response r{};
        const qelm_s7_status status = qelm_s7_get_multi_variables(session, &list, 2, true, 100, &r);
        qelm_s7_get_multi_variables_response_free(&r);
        return status;
    });
}

TEST(RequestOutOfMemory, SetMultiVariables) {
    sweep(framed(response(QELM_S7_FN_SET_MULTI_VARIABLES, 1, hex("34 01 01 05 00 00"))), [](qelm_s7_session* session) {
        qelm_s7_value* value = qelm_s7_value_new_struct(314);
        qelm_s7_value* member = qelm_s7_value_new_wstring("1;6ES7", 6);
        qelm_s7_status status = value != nullptr && member != nullptr ? QELM_S7_OK : QELM_S7_NO_MEMORY;
        // On success the struct holds the member, which is why member is cleared just below.
        if (status == QELM_S7_OK) status = qelm_s7_value_struct_set(value, 319, member);
        if (status == QELM_S7_OK) {
            // From here the struct owns the member; clearing the pointer keeps the later free from
            // releasing it a second time.
            member = nullptr;
            const qelm_s7_value* values[] = {value};
            const uint32_t attributes[] = {306};
            const qelm_s7_set_multi_variables_request request{0x3E0, nullptr, attributes, values, 1};
            qelm_s7_set_multi_variables_response r{};
            status = qelm_s7_set_multi_variables(session, &request, 2, false, 100, &r);
            qelm_s7_set_multi_variables_response_free(&r);
        }
        qelm_s7_value_free(member);
        qelm_s7_value_free(value);
        return status;
    });
}

TEST(RequestOutOfMemory, CreateObject) {
    sweep(captureFrames(qelm_test::kFrame8), [](qelm_s7_session* session) {
        qelm_s7_object* object = qelm_s7_object_new(211, 287, 0);
        qelm_s7_value* value = qelm_s7_value_new_udint(0);
        qelm_s7_value* rid = qelm_s7_value_new_rid(0x80C3C901);
        qelm_s7_status status = object != nullptr && value != nullptr && rid != nullptr ? QELM_S7_OK : QELM_S7_NO_MEMORY;
        // A wire status from setting the attribute is reported as out of memory, since the sweep
        // accepts no other failure.
        if (status == QELM_S7_OK && qelm_s7_object_set_attribute(object, 300, rid) != QELM_S7_WIRE_OK)
            status = QELM_S7_NO_MEMORY;
        if (status == QELM_S7_OK) {
            // The object now holds the RID value, so only the object is freed for it.
            rid = nullptr;
            const qelm_s7_create_object_request request{285, value, object, 0};
            qelm_s7_create_object_response r{};
            status = qelm_s7_create_object(session, &request, 1, false, 100, &r);
            qelm_s7_create_object_response_free(&r);
        }
        qelm_s7_value_free(rid);
        qelm_s7_value_free(value);
        qelm_s7_object_free(object);
        return status;
    });
}

TEST(RequestOutOfMemory, GetVarSubStreamed) {
    sweep(framed(response(QELM_S7_FN_GET_VAR_SUBSTREAMED, 1, hex("34 00 00 00 15 03 41 42 43 01"))),
          [](qelm_s7_session* session) {
              const qelm_s7_attribute_address address{0x3E0, 1842};
              qelm_s7_get_var_substreamed_response r{};
              const qelm_s7_status status = qelm_s7_get_var_substreamed(session, &address, 2, true, 100, &r);
              qelm_s7_get_var_substreamed_response_free(&r);
              return status;
          });
}

TEST(RequestOutOfMemory, Explore) {
    std::string body = "34 00 00 00 02 19 01 ";
    // Twenty identical objects make the reply decoder take in many objects, not just one.
    for (int i = 0; i < 20; ++i) body += "A1 00 00 00 D3 82 1F 00 00 A3 81 69 00 15 02 44 42 A2 ";
    body += "00";
    sweep(framed(response(QELM_S7_FN_EXPLORE, 1, hex(body))), [](qelm_s7_session* session) {
        const uint32_t attributes[] = {233};
        qelm_s7_value* filter = qelm_s7_value_new_udint(5);
        // Failing to allocate the filter counts as out of memory, like a failure inside the cycle.
        if (filter == nullptr) return qelm_s7_status{QELM_S7_NO_MEMORY};
        const qelm_s7_explore_request request{537, 0, 1, 0, 1, attributes, filter};
        qelm_s7_explore_response r{};
        const qelm_s7_status status = qelm_s7_explore(session, &request, 2, true, 100, &r);
        qelm_s7_explore_response_free(&r);
        // The filter is freed only after the response, since the request pointed at it for the
        // whole cycle.
        qelm_s7_value_free(filter);
        return status;
    });
}

}  // namespace
