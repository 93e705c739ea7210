/*
 * Reads several variables in one request and returns their values and per-item errors. The body
 * carries the address list, and the reply chains values by 1-based item number until a 0 number.
 * The values land in two parallel arrays, values and value_item_numbers, which share one capacity.
 * An error list then covers the remaining items, followed by the integrity id. After the cycle,
 * qelm_s7_get_multi_variables_check_items verifies that every reported item number lies in range
 * and appears only once. When every item came back as a value, it also sorts the values into
 * request order.
 */
#include <algorithm>
#include <cstring>

#include "codec/item_address.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/request.h"
#include "requests/variables.h"

namespace {

constexpr uint8_t kTransportFlags = 0x34;
constexpr uint32_t kInitialCapacity = 8;
// Most a reply's batch sets aside for strings (watched values are short).
constexpr uint32_t kBatchBytesMax = 4096;

// fields is set as a side effect of qelm_s7_address_list_size during size computation and then
// read by writeBody, so the size must be computed before the body is built.
struct Body {
    const qelm_s7_address_list* list;
    uint64_t fields;
    bool withIntegrity;
    uint32_t integrityId;
};

// The layout here must match the size summed in qelm_s7_get_multi_variables_encode: 1 flag byte, a
// u32 0, the count, the addresses, the qualifier, the optional integrity id and a closing u32 0.
bool writeBody(qelm_s7_buf* buf, const void* input) {
    const auto* body = static_cast<const Body*>(input);
    return qelm_s7_buf_write_u8(buf, kTransportFlags) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_vlq(buf, body->list->count) == QELM_S7_WIRE_OK &&
           qelm_s7_address_list_write(buf, body->list->items, body->list->count, body->fields) &&
           qelm_s7_object_qualifier_encode(buf) == QELM_S7_OK &&
           (!body->withIntegrity || qelm_s7_buf_write_vlq(buf, body->integrityId) == QELM_S7_WIRE_OK) &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK;
}

// Rejects a null list, an empty list, or a list with any null item, so the encoder and the decoder
// can rely on a positive count.
bool validList(const qelm_s7_address_list* list) {
    if (list == nullptr || list->items == nullptr || list->count == 0) return false;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->items[i] == nullptr) return false;
    return true;
}

// Closes the decoder's hold on the reply's batch on every path.
struct BatchHold {
    // Filled once from qelm_s7_value_batch_open and closed by the destructor when decodeValues
    // returns, including on each early error return.
    qelm_s7_value_batch* batch;
    ~BatchHold() { qelm_s7_value_batch_close(batch); }
};

// The reply chains its values: a value, then the item number of the next one, until a 0 number. A
// first_item of 0 means no value came back at all.
qelm_s7_status decodeValues(qelm_s7_buf* buf, uint32_t item_count, uint64_t first_item,
                            qelm_s7_get_multi_variables_response* response) {
    if (first_item == 0) return QELM_S7_OK;
    // One block for the records of the reply's single values and their
    // strings: a string's bytes cannot outnumber the reply's, and a reply
    // of large arrays does not make the block large.
    const uint64_t bytes = std::min<uint64_t>(uint64_t{qelm_s7_buf_remaining(buf)} + item_count, kBatchBytesMax);
    // As an example, with 100 bytes left and 3 items the block gets 103 bytes, while a reply with
    // 10000 bytes left is capped at 4096.
    const BatchHold hold{qelm_s7_value_batch_open(item_count, static_cast<uint32_t>(bytes))};
    // The caller's item count bounds the values: the lists are sized once.
    const uint32_t initial = item_count < kInitialCapacity ? kInitialCapacity : item_count;
    for (uint64_t item = first_item; item != 0;) {
        // Item 0 ends the loop, so only the upper bound needs checking here. The check on
        // value_count also stops a chain that never ends; duplicate numbers are caught later by
        // check_items.
        if (item > item_count || response->value_count == item_count) return QELM_S7_PROTOCOL_ERROR;
        uint32_t valuesCapacity = response->value_capacity;
        // The first reserve works on a copy, so value_capacity is advanced only when the second
        // reserve succeeds. It therefore never exceeds the room in either array.
        if (!qelm_s7::reserveOne(&response->values, &valuesCapacity, response->value_count, initial) ||
            !qelm_s7::reserveOne(&response->value_item_numbers, &response->value_capacity, response->value_count,
                                 initial))
            return QELM_S7_NO_MEMORY;
        qelm_s7_value* value = nullptr;
        const uint8_t code = qelm_s7_value_decode_batched(buf, hold.batch, &value);
        if (code != QELM_S7_WIRE_OK) return qelm_s7_status_from_reply_code(code);
        response->values[response->value_count] = value;
        response->value_item_numbers[response->value_count] = static_cast<uint32_t>(item);
        ++response->value_count;
        // The next item number follows every value, including the last one, whose number is 0.
        if (qelm_s7_buf_read_vlq64(buf, &item) != QELM_S7_WIRE_OK) return QELM_S7_PROTOCOL_ERROR;
    }
    return QELM_S7_OK;
}

qelm_s7_status decodeAfterFirstItem(qelm_s7_buf* buf, uint32_t item_count, uint64_t first_item,
                                    qelm_s7_get_multi_variables_response* response) {
    qelm_s7_status status = decodeValues(buf, item_count, first_item, response);
    if (status != QELM_S7_OK) return status;
    // value_count is at most item_count here, so the subtraction cannot wrap; the rest of the
    // items are expected in the error list.
    status = qelm_s7_error_list_decode(buf, item_count - response->value_count, item_count, &response->error_codes,
                                       &response->error_item_numbers, &response->error_count,
                                       &response->error_capacity);
    if (status != QELM_S7_OK) return status;
    return qelm_s7_buf_read_vlq32(buf, &response->integrity_id) == QELM_S7_WIRE_OK ? QELM_S7_OK
                                                                                   : QELM_S7_PROTOCOL_ERROR;
}

// Carries the requested item count to the decoder, whose signature offers only one context
// pointer.
struct Reply {
    uint32_t itemCount;
    qelm_s7_get_multi_variables_response* response;
};

qelm_s7_status decodeReply(qelm_s7_buf* buf, void* context) {
    const auto* reply = static_cast<Reply*>(context);
    return qelm_s7_get_multi_variables_decode_response(buf, reply->itemCount, reply->response);
}

qelm_s7_status encodeBody(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                          uint32_t* body_length) {
    return qelm_s7_get_multi_variables_encode(session, static_cast<const qelm_s7_address_list*>(request),
                                              with_integrity, body, body_length);
}

const qelm_s7_request_kind kGetMultiVariables = {QELM_S7_FN_GET_MULTI_VARIABLES, encodeBody, decodeReply};

// Swaps a value together with its item number, so the two parallel arrays stay paired.
void swapEntries(qelm_s7_get_multi_variables_response* response, uint32_t a, uint32_t b) {
    qelm_s7_value* value = response->values[a];
    response->values[a] = response->values[b];
    response->values[b] = value;
    const uint32_t item = response->value_item_numbers[a];
    response->value_item_numbers[a] = response->value_item_numbers[b];
    response->value_item_numbers[b] = item;
}

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_get_multi_variables_encode(qelm_s7_session* session, const qelm_s7_address_list* list,
                                                  bool with_integrity, uint8_t** body, uint32_t* body_length) {
    Body input{list, 0, with_integrity, 0};
    const qelm_s7_status status = qelm_s7_request_begin(session, validList(list), body, body_length, with_integrity,
                                                        QELM_S7_FN_GET_MULTI_VARIABLES, &input.integrityId);
    if (status != QELM_S7_OK) return status;
    // Reading list->count is safe only because qelm_s7_request_begin has already refused an
    // invalid list.
    const uint64_t size = 1 + 4 + qelm_s7_vlq_size(list->count) +
                          qelm_s7_address_list_size(list->items, list->count, &input.fields) +
                          qelm_s7_object_qualifier_size() + (with_integrity ? qelm_s7_vlq_size(input.integrityId) : 0) +
                          4;
    return qelm_s7_request_body_build(size, writeBody, &input, body, body_length);
}

qelm_s7_status qelm_s7_get_multi_variables_decode_response(qelm_s7_buf* buf, uint32_t item_count,
                                                           qelm_s7_get_multi_variables_response* response) {
    if (response != nullptr) std::memset(response, 0, sizeof *response);
    if (buf == nullptr || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    uint64_t firstItem = 0;
    if (qelm_s7_buf_read_u8(buf, &response->transport_flags) != QELM_S7_WIRE_OK ||
        qelm_s7_buf_read_vlq64(buf, &response->return_value) != QELM_S7_WIRE_OK ||
        qelm_s7_buf_read_vlq64(buf, &firstItem) != QELM_S7_WIRE_OK) {
        // Nothing has been allocated yet, so zeroing is enough here and no free is needed.
        std::memset(response, 0, sizeof *response);
        return QELM_S7_PROTOCOL_ERROR;
    }
    const qelm_s7_status status = decodeAfterFirstItem(buf, item_count, firstItem, response);
    // On failure, this frees whatever values and errors were decoded before the failure.
    if (status != QELM_S7_OK) qelm_s7_get_multi_variables_response_free(response);
    return status;
}

qelm_s7_status qelm_s7_get_multi_variables_check_items(qelm_s7_get_multi_variables_response* response,
                                                       uint32_t item_count) {
    if (response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    const uint64_t answered = uint64_t{response->value_count} + response->error_count;
    if (response->return_value == 0 && answered != item_count) return QELM_S7_PROTOCOL_ERROR;
    if (answered == 0) return QELM_S7_OK;
    // Answers for a request of zero items are malformed, and this check also avoids a zero-byte
    // allocation.
    if (item_count == 0) return QELM_S7_PROTOCOL_ERROR;
    // One byte per item, marking which item numbers have already been seen in either list.
    qelm_s7::HookPtr<uint8_t> seen(static_cast<uint8_t*>(qelm_s7_malloc(item_count)));
    if (!seen) return QELM_S7_NO_MEMORY;
    std::memset(seen.get(), 0, item_count);
    const auto mark = [&](const uint32_t* items, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t item = items[i];
            if (item == 0 || item > item_count || seen.get()[item - 1] != 0) return false;
            seen.get()[item - 1] = 1;
        }
        return true;
    };
    if (!mark(response->value_item_numbers, response->value_count) ||
        !mark(response->error_item_numbers, response->error_count))
        return QELM_S7_PROTOCOL_ERROR;
    // For example, with the numbers [3,1,2], the first swap moves index 0 to index 2, giving
    // [2,1,3], and the next swap gives [1,2,3]. Each swap fixes one entry in its final place. When
    // any errors came back, the order is left as received.
    if (response->value_count == item_count) {
        // Every item came back as a value and each number exactly once: a
        // permutation, sorted in place by swapping each entry to its slot.
        for (uint32_t j = 0; j < item_count; ++j)
            while (response->value_item_numbers[j] != j + 1) swapEntries(response, j, response->value_item_numbers[j] - 1);
    }
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_get_multi_variables(qelm_s7_session* session, const qelm_s7_address_list* list,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_get_multi_variables_response* response) {
    const bool valid = validList(list);
    // A null or invalid list is read only when it is valid; otherwise the cycle refuses it before
    // decoding.
    Reply reply{valid ? list->count : 0, response};
    qelm_s7_status status = qelm_s7_request_cycle(&kGetMultiVariables, session, list, valid, protocol_version,
                                                  with_integrity, timeout_ms, response, sizeof *response, &reply);
    if (status != QELM_S7_OK) return status;
    // A successful cycle implies the list was valid, so list->count is readable here.
    status = qelm_s7_get_multi_variables_check_items(response, list->count);
    if (status != QELM_S7_OK) qelm_s7_get_multi_variables_response_free(response);
    return status;
}
}  // extern "C"
