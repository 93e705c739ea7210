/*
 * Encodes SetMultiVariables request bodies, decodes their replies and ties both into one request
 * cycle through kSetMultiVariables. Encoding checks the request, then lets qelm_s7_request_begin
 * supply the integrity id. It then sizes the body exactly from itemsSize plus fixed parts, and has
 * qelm_s7_request_body_build run writeBody, which writes the same parts in the same order. Body
 * carries the request, the address field total found while sizing, and the integrity id into the
 * writer. Decoding reads the flags, the return value, an error list bounded by the item count, and
 * the integrity id, and frees the response on any failure.
 */
#include <cstring>

#include "codec/item_address.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/request.h"
#include "requests/variables.h"

namespace {

// Written as the first byte of every body, and counted as the leading 1 in the size sum.
constexpr uint8_t kTransportFlags = 0x34;

// Reaches writeBody through the void pointer of qelm_s7_request_body_build; fields must already
// hold the total from itemsSize, because the address list writes that total.
struct Body {
    const qelm_s7_set_multi_variables_request* request;
    uint64_t fields;
    bool withIntegrity;
    uint32_t integrityId;
};

// A non-zero object id switches every step from item addresses to attribute ids of that object, so
// sizing and writing always take the same branch.
bool attributeForm(const qelm_s7_set_multi_variables_request* request) { return request->object_id != 0; }

// Only pointers and the count are checked; in attribute form any attribute id value passes, and
// addresses may be null.
bool validRequest(const qelm_s7_set_multi_variables_request* request) {
    if (request == nullptr || request->count == 0 || request->values == nullptr) return false;
    if (attributeForm(request) ? request->attribute_ids == nullptr : request->addresses == nullptr) return false;
    for (uint32_t i = 0; i < request->count; ++i) {
        if (request->values[i] == nullptr) return false;
        if (!attributeForm(request) && request->addresses[i] == nullptr) return false;
    }
    return true;
}

// 0 when a value cannot be encoded.
uint64_t itemsSize(const qelm_s7_set_multi_variables_request* request, uint64_t* fields) {
    uint64_t size = 0;
    // Attribute form: the count as VLQ, then each id as VLQ.
    if (attributeForm(request)) {
        size += qelm_s7_vlq_size(request->count);
        for (uint32_t i = 0; i < request->count; ++i) size += qelm_s7_vlq_size(request->attribute_ids[i]);
    } else {
        // Also stores the address field total in *fields for writeItems.
        size += qelm_s7_address_list_size(request->addresses, request->count, fields);
    }
    for (uint32_t i = 0; i < request->count; ++i) {
        const uint32_t valueSize = qelm_s7_value_encoded_size(request->values[i]);
        // A 0 from the value codec marks a value that cannot be encoded, and the whole size
        // becomes 0 to report it.
        if (valueSize == 0) return 0;
        // Each value is preceded by its 1-based item number, so with count 3 the numbers 1, 2 and
        // 3 are sized here.
        size += qelm_s7_vlq_size(uint64_t{i} + 1) + valueSize;
    }
    return size;
}

// Must write exactly what itemsSize counted, in the same order, or the body will not match the
// buffer sized for it.
bool writeItems(qelm_s7_buf* buf, const Body* body) {
    const qelm_s7_set_multi_variables_request* request = body->request;
    if (attributeForm(request)) {
        if (qelm_s7_buf_write_vlq(buf, request->count) != QELM_S7_WIRE_OK) return false;
        for (uint32_t i = 0; i < request->count; ++i)
            if (qelm_s7_buf_write_vlq(buf, request->attribute_ids[i]) != QELM_S7_WIRE_OK) return false;
    } else if (!qelm_s7_address_list_write(buf, request->addresses, request->count, body->fields)) {
        return false;
    }
    for (uint32_t i = 0; i < request->count; ++i) {
        if (qelm_s7_buf_write_vlq(buf, uint64_t{i} + 1) != QELM_S7_WIRE_OK ||
            qelm_s7_value_encode(buf, request->values[i]) != QELM_S7_WIRE_OK)
            return false;
    }
    return true;
}

bool writeBody(qelm_s7_buf* buf, const void* input) {
    const auto* body = static_cast<const Body*>(input);
    return qelm_s7_buf_write_u8(buf, kTransportFlags) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, body->request->object_id) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_vlq(buf, body->request->count) == QELM_S7_WIRE_OK && writeItems(buf, body) &&
           qelm_s7_buf_write_u8(buf, 0) == QELM_S7_WIRE_OK &&  // end of the values
           qelm_s7_object_qualifier_encode(buf) == QELM_S7_OK &&
           (!body->withIntegrity || qelm_s7_buf_write_vlq(buf, body->integrityId) == QELM_S7_WIRE_OK) &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK;
}

// Gives decodeReply the item count of the request that was sent, through the context pointer of
// the request cycle.
struct Reply {
    uint32_t itemCount;
    qelm_s7_set_multi_variables_response* response;
};

qelm_s7_status decodeReply(qelm_s7_buf* buf, void* context) {
    const auto* reply = static_cast<Reply*>(context);
    return qelm_s7_set_multi_variables_decode_response(buf, reply->itemCount, reply->response);
}

// Adapter from the generic kind signature to the typed encoder.
qelm_s7_status encodeBody(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                          uint32_t* body_length) {
    return qelm_s7_set_multi_variables_encode(session, static_cast<const qelm_s7_set_multi_variables_request*>(request),
                                              with_integrity, body, body_length);
}

const qelm_s7_request_kind kSetMultiVariables = {QELM_S7_FN_SET_MULTI_VARIABLES, encodeBody, decodeReply};

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_set_multi_variables_encode(qelm_s7_session* session,
                                                  const qelm_s7_set_multi_variables_request* request,
                                                  bool with_integrity, uint8_t** body, uint32_t* body_length) {
    // fields and integrityId start at 0; begin fills the id, and itemsSize fills fields.
    Body input{request, 0, with_integrity, 0};
    // The validity verdict goes into begin, so an invalid request stops there. The integrity id is
    // drawn before sizing because its VLQ length is part of the size.
    const qelm_s7_status status = qelm_s7_request_begin(session, validRequest(request), body, body_length, with_integrity,
                                                        QELM_S7_FN_SET_MULTI_VARIABLES, &input.integrityId);
    if (status != QELM_S7_OK) return status;
    const uint64_t items = itemsSize(request, &input.fields);
    // Only a value that cannot be encoded gives 0, since a valid request has at least one item
    // number to size.
    if (items == 0) return QELM_S7_BAD_VALUE;
    // Example: attribute form, one id 7, one value of 3 encoded bytes, no integrity. That gives 1
    // + 4 + 1 + (1 + 1 + 1 + 3) + 1 + qualifier + 0 + 4 bytes, assuming one-byte VLQs for these
    // small numbers.
    const uint64_t size = 1 + 4 + qelm_s7_vlq_size(request->count) + items + 1 + qelm_s7_object_qualifier_size() +
                          (with_integrity ? qelm_s7_vlq_size(input.integrityId) : 0) + 4;
    return qelm_s7_request_body_build(size, writeBody, &input, body, body_length);
}

qelm_s7_status qelm_s7_set_multi_variables_decode_response(qelm_s7_buf* buf, uint32_t item_count,
                                                           qelm_s7_set_multi_variables_response* response) {
    // Zeroed before the argument check, so the free on failure never meets stale pointers.
    if (response != nullptr) std::memset(response, 0, sizeof *response);
    if (buf == nullptr || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    // Stays the status when the flags or the return value cannot be read.
    qelm_s7_status status = QELM_S7_PROTOCOL_ERROR;
    if (qelm_s7_buf_read_u8(buf, &response->transport_flags) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_read_vlq64(buf, &response->return_value) == QELM_S7_WIRE_OK) {
        // Item numbers are the caller's to judge, but no more errors than
        // items can be answered.
        status = qelm_s7_error_list_decode(buf, item_count, UINT32_MAX, &response->error_codes,
                                           &response->error_item_numbers, &response->error_count,
                                           &response->error_capacity);
        // The integrity id is read only after a complete error list.
        if (status == QELM_S7_OK && qelm_s7_buf_read_vlq32(buf, &response->integrity_id) != QELM_S7_WIRE_OK)
            status = QELM_S7_PROTOCOL_ERROR;
    }
    // The error list leaves its partial arrays to the caller; this frees them.
    if (status != QELM_S7_OK) qelm_s7_set_multi_variables_response_free(response);
    return status;
}

qelm_s7_status qelm_s7_set_multi_variables(qelm_s7_session* session,
                                           const qelm_s7_set_multi_variables_request* request,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_set_multi_variables_response* response) {
    // Checked before the body is even built: a refusal after the exchange
    // would come when the PLC has already written the values.
    const bool valid = validRequest(request);
    // An invalid request may be null, so its count is read only once it has passed the check;
    // otherwise 0 is used and the cycle is told the request is invalid.
    Reply reply{valid ? request->count : 0, response};
    return qelm_s7_request_cycle(&kSetMultiVariables, session, request, valid, protocol_version, with_integrity,
                                 timeout_ms, response, sizeof *response, &reply);
}
}  // extern "C"
