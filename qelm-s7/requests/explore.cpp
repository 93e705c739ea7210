/*
 * Builds the Explore request body, runs it through the shared request cycle and decodes the reply
 * into a growing array of object trees. qelm_s7_explore_encode validates the request and draws the
 * integrity id through qelm_s7_request_begin, computes the exact body size, and lets
 * qelm_s7_request_body_build call writeBody to fill it. On the reply side, the header fields are
 * read first, and then decodeObjects appends one object for each 0xA1 byte it meets. It stops at
 * the first other byte. kExplore hands both directions to qelm_s7_request_cycle, with the response
 * itself as the decode context.
 */
#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/object_requests.h"
#include "requests/request.h"

namespace {

constexpr uint8_t kTransportFlags = 0x34;
constexpr uint8_t kObjectStart = 0xA1;
constexpr uint32_t kInitialCapacity = 16;

// Everything the writer needs behind the single const pointer a body writer receives; integrityId
// is filled by qelm_s7_request_begin before the body is built.
struct Body {
    const qelm_s7_explore_request* request;
    bool withIntegrity;
    uint32_t integrityId;
};

bool writeU8(qelm_s7_buf* buf, uint8_t v) { return qelm_s7_buf_write_u8(buf, v) == QELM_S7_WIRE_OK; }

// The field order here must match the size summed in qelm_s7_explore_encode, or the body build
// rejects the body. That order is flags, explore id, request id, recursive flag, a constant 1,
// parents flag, the optional filter, a 0 byte, the attribute count and ids, the optional integrity
// id, then a u32 0 and a final 0 byte.
bool writeBody(qelm_s7_buf* buf, const void* input) {
    const auto* body = static_cast<const Body*>(input);
    const qelm_s7_explore_request* request = body->request;
    bool ok = writeU8(buf, kTransportFlags) && qelm_s7_buf_write_u32(buf, request->explore_id) == QELM_S7_WIRE_OK &&
              qelm_s7_buf_write_vlq(buf, request->request_id) == QELM_S7_WIRE_OK &&
              writeU8(buf, request->children_recursive == 1 ? 1 : 0) && writeU8(buf, 1) &&
              writeU8(buf, request->parents == 1 ? 1 : 0);
    // A filter is preceded by a 1 marker byte; without one, nothing is written before the 0 byte.
    if (ok && request->filter != nullptr)
        ok = writeU8(buf, 1) && qelm_s7_value_encode(buf, request->filter) == QELM_S7_WIRE_OK;
    ok = ok && writeU8(buf, 0) && qelm_s7_buf_write_vlq(buf, request->attribute_count) == QELM_S7_WIRE_OK;
    // Having ok in the condition stops the loop at the first failed write.
    for (uint32_t i = 0; ok && i < request->attribute_count; ++i)
        ok = qelm_s7_buf_write_vlq(buf, request->attribute_ids[i]) == QELM_S7_WIRE_OK;
    return ok && (!body->withIntegrity || qelm_s7_buf_write_vlq(buf, body->integrityId) == QELM_S7_WIRE_OK) &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK && writeU8(buf, 0);
}

// A null attribute_ids is accepted only when attribute_count is 0; the filter is not checked here,
// and its size is checked during encoding instead.
bool validRequest(const qelm_s7_explore_request* request) {
    return request != nullptr && (request->attribute_count == 0 || request->attribute_ids != nullptr);
}

// Returns OK at the first byte that is not 0xA1, without consuming it. Running out of bytes before
// such a byte is a protocol error, so the objects must be followed by at least one more byte.
qelm_s7_status decodeObjects(qelm_s7_buf* buf, qelm_s7_explore_response* response) {
    for (;;) {
        if (qelm_s7_buf_remaining(buf) == 0) return QELM_S7_PROTOCOL_ERROR;
        if (*buf->cur != kObjectStart) return QELM_S7_OK;
        // The array of objects grows with the reply: its blocks are the
        // message's too.
        if (response->object_count == response->object_capacity &&
            !qelm_s7_decode_budget_charge_block(
                uint64_t{qelm_s7_array_grown_capacity(response->object_capacity, kInitialCapacity)} *
                sizeof(qelm_s7_object*)))
            return QELM_S7_PROTOCOL_ERROR;
        // On failure, the objects already stored stay in the array, and the caller's failure path
        // releases them with qelm_s7_explore_response_free.
        if (!qelm_s7::reserveOne(&response->objects, &response->object_capacity, response->object_count,
                                 kInitialCapacity))
            return QELM_S7_NO_MEMORY;
        qelm_s7_object* object = nullptr;
        const qelm_s7_status status = qelm_s7_status_from_reply_code(qelm_s7_object_decode(buf, &object));
        if (status != QELM_S7_OK) return status;
        // An object is counted only after it decoded fully, so object_count always matches what
        // the free function must release.
        response->objects[response->object_count++] = object;
    }
}

qelm_s7_status decodeReply(qelm_s7_buf* buf, void* context) {
    return qelm_s7_explore_decode_response(buf, static_cast<qelm_s7_explore_response*>(context));
}

qelm_s7_status encodeBody(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                          uint32_t* body_length) {
    return qelm_s7_explore_encode(session, static_cast<const qelm_s7_explore_request*>(request), with_integrity, body,
                                  body_length);
}

const qelm_s7_request_kind kExplore = {QELM_S7_FN_EXPLORE, encodeBody, decodeReply};

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_explore_encode(qelm_s7_session* session, const qelm_s7_explore_request* request,
                                      bool with_integrity, uint8_t** body, uint32_t* body_length) {
    Body input{request, with_integrity, 0};
    const qelm_s7_status status = qelm_s7_request_begin(session, validRequest(request), body, body_length, with_integrity,
                                                        QELM_S7_FN_EXPLORE, &input.integrityId);
    if (status != QELM_S7_OK) return status;
    // The 8 covers the flags, explore id and the three one-byte flags; the 1 covers the 0 byte
    // before the count; the 5 covers the trailing u32 and byte. With no filter, no attributes and
    // no integrity, the size is vlq(request_id) + vlq(0) + 14.
    uint64_t size = qelm_s7_vlq_size(request->request_id) + 8 + qelm_s7_vlq_size(request->attribute_count) + 1 + 5;
    if (request->filter != nullptr) {
        const uint32_t filterSize = qelm_s7_value_encoded_size(request->filter);
        // An encoded size of 0 means the filter cannot be encoded; the integrity id has already
        // been drawn by then.
        if (filterSize == 0) return QELM_S7_BAD_VALUE;
        size += 1 + filterSize;
    }
    for (uint32_t i = 0; i < request->attribute_count; ++i) size += qelm_s7_vlq_size(request->attribute_ids[i]);
    if (with_integrity) size += qelm_s7_vlq_size(input.integrityId);
    return qelm_s7_request_body_build(size, writeBody, &input, body, body_length);
}

qelm_s7_status qelm_s7_explore_decode_response(qelm_s7_buf* buf, qelm_s7_explore_response* response) {
    // Zeroing before any check means a failure path never frees stale pointers left in the
    // caller's record.
    if (response != nullptr) std::memset(response, 0, sizeof *response);
    if (buf == nullptr || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    const qelm_s7::DecodeBudgetScope budget;
    qelm_s7_status status = QELM_S7_PROTOCOL_ERROR;
    // The reply header order is the flags, a vlq return value, a u32 explore id and a vlq
    // integrity id; a failed read leaves status as a protocol error.
    if (qelm_s7_buf_read_u8(buf, &response->transport_flags) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_read_vlq64(buf, &response->return_value) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_read_u32(buf, &response->explore_id) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_read_vlq32(buf, &response->integrity_id) == QELM_S7_WIRE_OK)
        status = decodeObjects(buf, response);
    // Releases any objects decoded before the failure, so the caller owns nothing.
    if (status != QELM_S7_OK) qelm_s7_explore_response_free(response);
    return status;
}

void qelm_s7_explore_response_free(qelm_s7_explore_response* response) {
    if (response == nullptr) return;
    // Frees each counted object, then the array; the final zeroing leaves the count at 0, so a
    // second call frees no objects.
    for (uint32_t i = 0; i < response->object_count; ++i) qelm_s7_object_free(response->objects[i]);
    qelm_s7_free(response->objects);
    std::memset(response, 0, sizeof *response);
}

qelm_s7_status qelm_s7_explore(qelm_s7_session* session, const qelm_s7_explore_request* request,
                               uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                               qelm_s7_explore_response* response) {
    // The request is validated here so that a null request is refused before anything is encoded
    // or sent.
    return qelm_s7_request_cycle(&kExplore, session, request, validRequest(request), protocol_version, with_integrity,
                                 timeout_ms, response, sizeof *response, response);
}
}  // extern "C"
