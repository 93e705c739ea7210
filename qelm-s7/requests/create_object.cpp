#include <cstring>

#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/object_requests.h"
#include "requests/request.h"

namespace {

constexpr uint8_t kDefaultTransportFlags = 0x36;

struct Body {
    const qelm_s7_create_object_request* request;
    bool withIntegrity;
    uint32_t integrityId;
};

bool writeBody(qelm_s7_buf* buf, const void* input) {
    const auto* body = static_cast<const Body*>(input);
    const qelm_s7_create_object_request* request = body->request;
    const uint8_t flags = request->transport_flags != 0 ? request->transport_flags : kDefaultTransportFlags;
    return qelm_s7_buf_write_u8(buf, flags) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, request->request_id) == QELM_S7_WIRE_OK &&
           qelm_s7_value_encode(buf, request->value) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK &&
           (!body->withIntegrity || qelm_s7_buf_write_vlq(buf, body->integrityId) == QELM_S7_WIRE_OK) &&
           qelm_s7_object_encode(buf, request->object) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK;
}

bool validRequest(const qelm_s7_create_object_request* request) {
    return request != nullptr && request->value != nullptr && request->object != nullptr;
}

qelm_s7_status decodeIds(qelm_s7_buf* buf, qelm_s7_create_object_response* response) {
    uint8_t count = 0;
    if (qelm_s7_buf_read_u8(buf, &count) != QELM_S7_WIRE_OK) return QELM_S7_BAD_VALUE;
    if (count == 0) return QELM_S7_OK;
    response->object_ids = static_cast<uint32_t*>(qelm_s7_malloc(count * sizeof(uint32_t)));
    if (response->object_ids == nullptr) return QELM_S7_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t id = 0;
        if (qelm_s7_buf_read_vlq64(buf, &id) != QELM_S7_WIRE_OK || id > UINT32_MAX) return QELM_S7_BAD_VALUE;
        response->object_ids[response->object_id_count++] = static_cast<uint32_t>(id);
    }
    return QELM_S7_OK;
}

qelm_s7_status decodeObject(qelm_s7_buf* buf, qelm_s7_create_object_response* response) {
    const uint8_t code = qelm_s7_object_decode(buf, &response->object);
    if (code == QELM_S7_WIRE_NO_OBJECT) return QELM_S7_OK;  // a reply may carry ids only
    return qelm_s7_status_from_reply_code(code);
}

qelm_s7_status decodeReply(qelm_s7_buf* buf, void* context) {
    return qelm_s7_create_object_decode_response(buf, static_cast<qelm_s7_create_object_response*>(context));
}

qelm_s7_status encodeBody(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                          uint32_t* body_length) {
    return qelm_s7_create_object_encode(session, static_cast<const qelm_s7_create_object_request*>(request),
                                        with_integrity, body, body_length);
}

const qelm_s7_request_kind kCreateObject = {QELM_S7_FN_CREATE_OBJECT, encodeBody, decodeReply};

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_create_object_encode(qelm_s7_session* session, const qelm_s7_create_object_request* request,
                                            bool with_integrity, uint8_t** body, uint32_t* body_length) {
    Body input{request, with_integrity, 0};
    const qelm_s7_status status = qelm_s7_request_begin(session, validRequest(request), body, body_length, with_integrity,
                                                        QELM_S7_FN_CREATE_OBJECT, &input.integrityId);
    if (status != QELM_S7_OK) return status;
    const uint32_t valueSize = qelm_s7_value_encoded_size(request->value);
    const uint32_t objectSize = qelm_s7_object_encoded_size(request->object);
    if (valueSize == 0 || objectSize == 0) return QELM_S7_BAD_VALUE;
    const uint64_t size = uint64_t{valueSize} + objectSize + 13 +
                          (with_integrity ? qelm_s7_vlq_size(input.integrityId) : 0);
    return qelm_s7_request_body_build(size, writeBody, &input, body, body_length);
}

qelm_s7_status qelm_s7_create_object_decode_response(qelm_s7_buf* buf, qelm_s7_create_object_response* response) {
    if (response != nullptr) std::memset(response, 0, sizeof *response);
    if (buf == nullptr || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    if (qelm_s7_buf_read_u8(buf, &response->transport_flags) != QELM_S7_WIRE_OK ||
        qelm_s7_buf_read_vlq64(buf, &response->return_value) != QELM_S7_WIRE_OK) {
        std::memset(response, 0, sizeof *response);
        return QELM_S7_PROTOCOL_ERROR;
    }
    qelm_s7_status status = decodeIds(buf, response);
    if (status == QELM_S7_OK) status = decodeObject(buf, response);
    if (status != QELM_S7_OK) qelm_s7_create_object_response_free(response);
    return status;
}

void qelm_s7_create_object_response_free(qelm_s7_create_object_response* response) {
    if (response == nullptr) return;
    qelm_s7_free(response->object_ids);
    qelm_s7_object_free(response->object);
    std::memset(response, 0, sizeof *response);
}

qelm_s7_status qelm_s7_create_object(qelm_s7_session* session, const qelm_s7_create_object_request* request,
                                     uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                     qelm_s7_create_object_response* response) {
    // Refused before the PLC creates anything that nobody could take over.
    return qelm_s7_request_cycle(&kCreateObject, session, request, validRequest(request), protocol_version,
                                 with_integrity, timeout_ms, response, sizeof *response, response);
}
}  // extern "C"
