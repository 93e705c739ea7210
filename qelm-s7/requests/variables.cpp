// What GetMultiVariables and SetMultiVariables share: the address part of a
// request, the error list of a reply, and the release of their replies.
#include <cstring>

#include "codec/item_address.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/request.h"
#include "requests/variables.h"

namespace {

// Capacity of the error arrays on their first allocation.
constexpr uint32_t kInitialCapacity = 8;

}  // namespace

extern "C" {

// Sums field counts and encoded sizes over every address. The total is stored for the writer, and
// the result includes that total's own VLQ; items and fields must be non-null.
uint64_t qelm_s7_address_list_size(const qelm_s7_item_address* const* items, uint32_t count, uint64_t* fields) {
    uint64_t total = 0, size = 0;
    for (uint32_t i = 0; i < count; ++i) {
        total += qelm_s7_item_address_field_count(items[i]);
        size += qelm_s7_item_address_encoded_size(items[i]);
    }
    *fields = total;
    return qelm_s7_vlq_size(total) + size;
}

bool qelm_s7_address_list_write(qelm_s7_buf* buf, const qelm_s7_item_address* const* items, uint32_t count,
                                uint64_t fields) {
    // Must be given the total that qelm_s7_address_list_size stored, or the field count will
    // disagree with the addresses that follow.
    if (qelm_s7_buf_write_vlq(buf, fields) != QELM_S7_WIRE_OK) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (qelm_s7_item_address_encode(buf, items[i]) != QELM_S7_OK) return false;
    return true;
}

qelm_s7_status qelm_s7_error_list_decode(qelm_s7_buf* buf, uint32_t limit, uint32_t max_item_number,
                                         uint64_t** codes, uint32_t** item_numbers, uint32_t* count,
                                         uint32_t* capacity) {
    for (;;) {
        uint64_t item = 0;
        // Each entry is an item number VLQ followed by a code VLQ, and an item number 0 ends the
        // list.
        if (qelm_s7_buf_read_vlq64(buf, &item) != QELM_S7_WIRE_OK) return QELM_S7_PROTOCOL_ERROR;
        if (item == 0) return QELM_S7_OK;
        // With limit 2 a third entry is refused even when its item number is in range.
        if (item > max_item_number || *count >= limit) return QELM_S7_PROTOCOL_ERROR;
        uint64_t code = 0;
        if (qelm_s7_buf_read_vlq64(buf, &code) != QELM_S7_WIRE_OK) return QELM_S7_PROTOCOL_ERROR;
        // Both arrays share *capacity. codes grows against a copy, so the second call still sees
        // the old value and grows item_numbers to the same size.
        uint32_t codesCapacity = *capacity;
        if (!qelm_s7::reserveOne(codes, &codesCapacity, *count, kInitialCapacity) ||
            !qelm_s7::reserveOne(item_numbers, capacity, *count, kInitialCapacity))
            return QELM_S7_NO_MEMORY;
        (*codes)[*count] = code;
        (*item_numbers)[*count] = static_cast<uint32_t>(item);
        // The count advances only after both arrays hold the entry.
        ++*count;
    }
}

void qelm_s7_get_multi_variables_response_free(qelm_s7_get_multi_variables_response* response) {
    if (response == nullptr) return;
    qelm_s7_free(response->error_item_numbers);
    qelm_s7_free(response->error_codes);
    qelm_s7_free(response->value_item_numbers);
    // Each value is released before the array that points to them.
    for (uint32_t i = 0; i < response->value_count; ++i) qelm_s7_value_free(response->values[i]);
    qelm_s7_free(response->values);
    // Zeroing makes a second free of the same record do nothing.
    std::memset(response, 0, sizeof *response);
}

void qelm_s7_set_multi_variables_response_free(qelm_s7_set_multi_variables_response* response) {
    if (response == nullptr) return;
    qelm_s7_free(response->error_item_numbers);
    qelm_s7_free(response->error_codes);
    std::memset(response, 0, sizeof *response);
}

}  // extern "C"
