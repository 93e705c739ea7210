/*
 * Asks the PLC for its maximum variables per read and per write in one GetMultiVariables of two
 * single-LID addresses. Both addresses use the same area and subarea, and the request is sent with
 * protocol version 2 and an integrity id. It then maps missing or non-positive answers to the
 * default.
 */
#include "session/plc_limits.h"

#include "requests/variables.h"

namespace {

constexpr uint32_t kLimitsArea = 201;
constexpr uint32_t kLimitsSubarea = 1037;
constexpr uint32_t kMaxReadLid = 1000;
constexpr uint32_t kMaxWriteLid = 1001;

// A limit the PLC reports as 0 or less, or not at all, is no limit to go by.
int32_t usableLimit(int32_t limit) { return limit > 0 ? limit : QELM_S7_DEFAULT_MAX_VARS; }

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_read_limits(qelm_s7_session* session, uint32_t timeout_ms, int32_t* max_read,
                                   int32_t* max_write) {
    if (session == nullptr || max_read == nullptr || max_write == nullptr) return QELM_S7_INVALID_ARGUMENT;
    uint32_t lids[2] = {kMaxReadLid, kMaxWriteLid};
    // Request order makes this item number 1 and the write limit item number 2.
    const qelm_s7_item_address read_limit{kLimitsArea, kLimitsSubarea, &lids[0], 1};
    const qelm_s7_item_address write_limit{kLimitsArea, kLimitsSubarea, &lids[1], 1};
    const qelm_s7_item_address* items[2] = {&read_limit, &write_limit};
    const qelm_s7_address_list list{items, 2};
    qelm_s7_get_multi_variables_response reply{};
    const qelm_s7_status status =
        qelm_s7_get_multi_variables(session, &list, QELM_S7_PROTOCOL_V2, true, timeout_ms, &reply);
    if (status != QELM_S7_OK) return status;
    // Any error item or non-zero return value refuses the set-up, even when both values came back.
    if (reply.return_value != 0 || reply.error_count != 0) {
        qelm_s7_get_multi_variables_response_free(&reply);
        return QELM_S7_SETUP_REFUSED;
    }
    int32_t limits[2] = {0, 0};
    // Values are matched by item number, not position: item 1 fills limits[0] and item 2 fills
    // limits[1].
    for (uint32_t i = 0; i < reply.value_count; ++i) {
        const uint32_t item = reply.value_item_numbers[i];
        // The status of the DInt read is not checked; a limit left at 0 falls back to the default.
        if (item == 1 || item == 2) qelm_s7_value_get_dint(reply.values[i], &limits[item - 1]);
    }
    // The reply is freed before the outputs are set, and the outputs hold only copies.
    qelm_s7_get_multi_variables_response_free(&reply);
    *max_read = usableLimit(limits[0]);
    *max_write = usableLimit(limits[1]);
    return QELM_S7_OK;
}

}  // extern "C"
