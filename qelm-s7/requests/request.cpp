/*
 * Runs the steps every request shares. qelm_s7_request_begin clears the outputs, checks the
 * arguments and draws the integrity id. qelm_s7_request_body_build allocates the exact body size
 * and insists the writer fills it. qelm_s7_request_run exchanges the body, always frees it, checks
 * the reply's function code, and decodes the reply within an open decode budget before releasing
 * it. qelm_s7_request_cycle chains a kind's encoder into the run. The remaining helpers map wire
 * codes to statuses and grow arrays by doubling.
 */
#include "requests/request.h"

#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"

extern "C" {

qelm_s7_status qelm_s7_request_begin(qelm_s7_session* session, bool valid_request, uint8_t** body,
                                     uint32_t* body_length, bool with_integrity, uint16_t function_code,
                                     uint32_t* integrity_id) {
    if (body != nullptr) *body = nullptr;
    if (body_length != nullptr) *body_length = 0;
    *integrity_id = 0;
    if (session == nullptr || !valid_request || body == nullptr || body_length == nullptr)
        return QELM_S7_INVALID_ARGUMENT;
    // Drawn only after every check passes, so a refused request does not advance the session's
    // counter.
    if (with_integrity) *integrity_id = qelm_s7_session_next_integrity_id(session, function_code);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_request_body_build(uint64_t size, qelm_s7_body_writer write, const void* input,
                                          uint8_t** body, uint32_t* body_length) {
    *body = nullptr;
    *body_length = 0;
    // A 0 size or one that does not fit the 32-bit length is refused before anything is allocated.
    if (size == 0 || size > UINT32_MAX) return QELM_S7_BAD_VALUE;
    auto* data = static_cast<uint8_t*>(qelm_s7_malloc(static_cast<size_t>(size)));
    if (data == nullptr) return QELM_S7_NO_MEMORY;
    qelm_s7_buf buf{data, data + size};
    // A writer that stops short of the end is treated like a failed write, so the body is always
    // exactly the size summed.
    if (!write(&buf, input) || buf.cur != buf.end) {
        qelm_s7_free(data);
        return QELM_S7_BAD_VALUE;
    }
    *body = data;
    *body_length = static_cast<uint32_t>(size);
    return QELM_S7_OK;
}

qelm_s7_status qelm_s7_request_run(qelm_s7_session* session, uint16_t function_code, uint8_t protocol_version,
                                   uint8_t* body, uint32_t body_length, uint32_t timeout_ms,
                                   qelm_s7_reply_decoder decode, void* context) {
    const qelm_s7_request request{body, body_length, function_code, protocol_version};
    qelm_s7_message reply{};
    qelm_s7_status status = qelm_s7_session_exchange(session, &request, &reply, timeout_ms);
    // The body is freed right after the exchange, whatever the exchange returned.
    qelm_s7_free(body);
    if (status != QELM_S7_OK) return status;
    if (reply.data == nullptr || reply.length == 0) {
        qelm_s7_message_free(&reply);
        return QELM_S7_PROTOCOL_ERROR;
    }
    qelm_s7_buf cursor{reply.data, reply.data + reply.length};
    qelm_s7_response_header header{};
    status = qelm_s7_response_header_decode(&cursor, &header);
    // A reply to another function is malformed, even when its header decoded.
    if (status == QELM_S7_OK && header.function_code != function_code) status = QELM_S7_PROTOCOL_ERROR;
    if (status == QELM_S7_OK) {
        // One budget for every value of the reply.
        qelm_s7_decode_budget_open();
        status = decode(&cursor, context);
        qelm_s7_decode_budget_close();
    }
    qelm_s7_session_release_message(session, &reply);
    return status;
}

qelm_s7_status qelm_s7_request_cycle(const qelm_s7_request_kind* kind, qelm_s7_session* session,
                                     const void* request, bool valid_request, uint8_t protocol_version,
                                     bool with_integrity, uint32_t timeout_ms, void* response, size_t response_size,
                                     void* decode_context) {
    // Cleared before the checks, so even a refused call leaves the response empty.
    if (response != nullptr) std::memset(response, 0, response_size);
    if (session == nullptr || !valid_request || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    uint8_t* body = nullptr;
    uint32_t length = 0;
    // An encoding failure returns before anything is sent; the kind's encoder repeats the argument
    // checks through qelm_s7_request_begin.
    const qelm_s7_status status = kind->encode(session, request, with_integrity, &body, &length);
    if (status != QELM_S7_OK) return status;
    return qelm_s7_request_run(session, kind->function_code, protocol_version, body, length, timeout_ms, kind->decode,
                               decode_context);
}

qelm_s7_status qelm_s7_status_from_reply_code(uint8_t wire_code) {
    switch (wire_code) {
    case QELM_S7_WIRE_OK: return QELM_S7_OK;
    case QELM_S7_WIRE_NULL:
    case QELM_S7_WIRE_NO_MEMORY: return QELM_S7_NO_MEMORY;
    default: return QELM_S7_PROTOCOL_ERROR;
    }
}

uint32_t qelm_s7_array_grown_capacity(uint32_t capacity, uint32_t initial) {
    // For example, with an initial of 8, the capacity goes 0 to 8, 8 to 16 and 16 to 32; a
    // doubling past UINT32_MAX is clamped to it.
    const uint64_t grown = capacity == 0 ? initial : uint64_t{capacity} * 2;
    return grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
}

bool qelm_s7_array_reserve(void** array, uint32_t* capacity, uint32_t count, size_t element_size, uint32_t initial) {
    // No work is done while there is still room; count UINT32_MAX can never get one more slot.
    if (count < *capacity) return true;
    if (count == UINT32_MAX) return false;
    const uint32_t grown = qelm_s7_array_grown_capacity(*capacity, initial);
    void* data = qelm_s7_realloc(*array, static_cast<size_t>(grown) * element_size);
    // On a failed realloc, both *array and *capacity are left as they were.
    if (data == nullptr) return false;
    *array = data;
    *capacity = grown;
    return true;
}

}  // extern "C"
