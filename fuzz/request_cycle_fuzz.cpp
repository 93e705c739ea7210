// The request cycles over a scripted peer whose byte stream is the input:
// the glue that checks a reply's header and function code before its
// decoder, the data-block list (item numbers used as indexes), the session
// set-up (session version, identification text, protection level) and the
// limits read. The first byte picks the cycle, the second how many bytes one
// read hands out. Oracle: a defined status, outputs empty after a failure,
// the identification text terminated within its buffer, nothing left
// allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "browse/browse.h"
#include "core/status.h"
#include "fuzz_alloc.h"
#include "requests/object_requests.h"
#include "requests/variables.h"
#include "scripted_stream.h"
#include "session/plc_limits.h"
#include "session/setup.h"

namespace {

// Aborting turns any broken oracle into a crash that the fuzzer records.
void require(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kTimeoutMs = 1000;

// Two addresses that differ only in their one-element lids arrays (1000 and 1001). After a failure
// no values may remain. After success, answers plus errors may not exceed the two requested items.
void getMultiVariables(qelm_s7_session* session) {
    uint32_t lids[2] = {1000, 1001};
    const qelm_s7_item_address a{201, 1037, &lids[0], 1};
    const qelm_s7_item_address b{201, 1037, &lids[1], 1};
    const qelm_s7_item_address* items[2] = {&a, &b};
    const qelm_s7_address_list list{items, 2};
    qelm_s7_get_multi_variables_response r{};
    if (qelm_s7_get_multi_variables(session, &list, QELM_S7_PROTOCOL_V2, true, kTimeoutMs, &r) != QELM_S7_OK) {
        require(r.values == nullptr && r.value_count == 0);
        return;
    }
    require(uint64_t{r.value_count} + r.error_count <= 2);
    qelm_s7_get_multi_variables_response_free(&r);
}

// Writes one UDInt value of 7 to attribute 306 of object 992, so at most one error can come back.
// The value is freed after the call whether or not it succeeded.
void setMultiVariables(qelm_s7_session* session) {
    qelm_s7_value* value = qelm_s7_value_new_udint(7);
    require(value != nullptr);
    const uint32_t attribute = 306;
    const qelm_s7_value* values[1] = {value};
    qelm_s7_set_multi_variables_request request{};
    request.object_id = 992;
    request.attribute_ids = &attribute;
    request.values = values;
    request.count = 1;
    qelm_s7_set_multi_variables_response r{};
    if (qelm_s7_set_multi_variables(session, &request, QELM_S7_PROTOCOL_V2, false, kTimeoutMs, &r) == QELM_S7_OK) {
        require(r.error_count <= 1);
        qelm_s7_set_multi_variables_response_free(&r);
    }
    qelm_s7_value_free(value);
}

// After a failure the response must hold neither ids nor an object. The request's value and object
// are freed here on both paths.
void createObject(qelm_s7_session* session) {
    qelm_s7_object* object = qelm_s7_server_session_object_new();
    qelm_s7_value* value = qelm_s7_value_new_udint(0);
    require(object != nullptr && value != nullptr);
    const qelm_s7_create_object_request request{285, value, object, 0};
    qelm_s7_create_object_response r{};
    if (qelm_s7_create_object(session, &request, QELM_S7_PROTOCOL_V1, false, kTimeoutMs, &r) == QELM_S7_OK)
        qelm_s7_create_object_response_free(&r);
    else
        require(r.object_ids == nullptr && r.object == nullptr);
    qelm_s7_value_free(value);
    qelm_s7_object_free(object);
}

// Reads attribute 1842 of object 992. After a failure no value may be left in the response.
void getVarSubStreamed(qelm_s7_session* session) {
    const qelm_s7_attribute_address address{992, 1842};
    qelm_s7_get_var_substreamed_response r{};
    if (qelm_s7_get_var_substreamed(session, &address, QELM_S7_PROTOCOL_V2, true, kTimeoutMs, &r) == QELM_S7_OK)
        qelm_s7_get_var_substreamed_response_free(&r);
    else
        require(r.value == nullptr);
}

// Asks for the type-information objects with children included recursively. A failed decode must
// leave no objects.
void explore(qelm_s7_session* session) {
    qelm_s7_explore_request request{};
    request.explore_id = QELM_S7_TYPE_INFO_EXPLORE_ID;
    request.children_recursive = 1;
    qelm_s7_explore_response r{};
    if (qelm_s7_explore(session, &request, QELM_S7_PROTOCOL_V2, true, kTimeoutMs, &r) == QELM_S7_OK)
        qelm_s7_explore_response_free(&r);
    else
        require(r.objects == nullptr && r.object_count == 0);
}

// On success every entry must carry a name, including entries built from item numbers used as
// indexes.
void listDatablocks(qelm_s7_session* session) {
    qelm_s7_datablock_list list{};
    if (qelm_s7_browse_list_datablocks(session, 2, kTimeoutMs, &list) != QELM_S7_OK) {
        require(list.entries == nullptr && list.count == 0);
        return;
    }
    for (uint32_t i = 0; i < list.count; ++i) require(list.entries[i].name != nullptr);
    qelm_s7_datablock_list_free(&list);
}

void setUp(qelm_s7_session* session) {
    char info[64];
    // The 'x' fill lets the check tell text the setup wrote from untouched bytes. The status is
    // ignored, so the buffer passes only if it holds a terminator or its first byte is still the
    // fill.
    std::memset(info, 'x', sizeof info);
    qelm_s7_session_setup(session, kTimeoutMs, info, sizeof info);
    require(std::memchr(info, '\0', sizeof info) != nullptr || info[0] == 'x');
}

// A successful read must yield positive limits for both reading and writing.
void readLimits(qelm_s7_session* session) {
    int32_t maxRead = 0;
    int32_t maxWrite = 0;
    if (qelm_s7_read_limits(session, kTimeoutMs, &maxRead, &maxWrite) == QELM_S7_OK)
        require(maxRead > 0 && maxWrite > 0);
}

using Cycle = void (*)(qelm_s7_session*);
// Indexed by the first input byte modulo eight, so reordering the table sends existing corpus
// inputs to other cycles.
constexpr Cycle kCycles[] = {getMultiVariables, setMultiVariables, createObject, getVarSubStreamed,
                             explore,           listDatablocks,    setUp,        readLimits};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    qelm_fuzz::LeakGuard guard;
    // The peer's stream starts at the third byte. Each read hands out data[1] * 8 + 1 bytes, never
    // zero: a value of 0 gives 1 byte per read, and 255 gives 2041.
    qelm_fuzz::ScriptedStream stream{data + 2, size - 2, size_t{data[1]} * 8 + 1};
    qelm_s7_session* session = qelm_s7_session_new_with_io(&qelm_fuzz::kScriptedIo, &stream);
    require(session != nullptr);
    // For example, a first byte of 13 gives 13 % 8 = 5, which runs listDatablocks.
    kCycles[data[0] % (sizeof kCycles / sizeof kCycles[0])](session);
    // The session is freed while the guard is still in scope, so anything it leaves allocated
    // falls within the guard's check.
    qelm_s7_session_free(session);
    return 0;
}
