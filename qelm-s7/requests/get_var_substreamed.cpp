/*
 * Reads one attribute of one object with a GetVarSubStreamed request. The body names the object id
 * and sends the attribute as a one-element UDInt address array, followed by the qualifier and a
 * u16 1. The reply gives the flags and the return value, then one skipped byte, a nested value and
 * the integrity id. The value belongs to the response until
 * qelm_s7_get_var_substreamed_response_free.
 */
#include <cstring>

#include "codec/item_address.h"
#include "codec/value_codec.h"
#include "core/alloc.h"
#include "requests/object_requests.h"
#include "requests/request.h"

namespace {

constexpr uint8_t kTransportFlags = 0x34;
// The attribute travels as a one-element UDInt address array.
constexpr uint8_t kAttributeValueHeader[] = {QELM_S7_FLAG_ADDRESS_ARRAY, QELM_S7_TYPE_UDINT, 1};

// The address and the integrity id, bundled for the single input pointer a body writer gets;
// integrityId is filled by qelm_s7_request_begin.
struct Body {
    const qelm_s7_attribute_address* address;
    bool withIntegrity;
    uint32_t integrityId;
};

// The order here must match the size summed in qelm_s7_get_var_substreamed_encode, or the body
// build rejects the body as not filled exactly.
bool writeBody(qelm_s7_buf* buf, const void* input) {
    const auto* body = static_cast<const Body*>(input);
    return qelm_s7_buf_write_u8(buf, kTransportFlags) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_u32(buf, body->address->object_id) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_bytes(buf, kAttributeValueHeader, sizeof kAttributeValueHeader) == QELM_S7_WIRE_OK &&
           qelm_s7_buf_write_vlq(buf, body->address->attribute_id) == QELM_S7_WIRE_OK &&
           qelm_s7_object_qualifier_encode(buf) == QELM_S7_OK && qelm_s7_buf_write_u16(buf, 1) == QELM_S7_WIRE_OK &&
           (!body->withIntegrity || qelm_s7_buf_write_vlq(buf, body->integrityId) == QELM_S7_WIRE_OK) &&
           qelm_s7_buf_write_u32(buf, 0) == QELM_S7_WIRE_OK;
}

qelm_s7_status decodeReply(qelm_s7_buf* buf, void* context) {
    return qelm_s7_get_var_substreamed_decode_response(buf, static_cast<qelm_s7_get_var_substreamed_response*>(context));
}

qelm_s7_status encodeBody(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                          uint32_t* body_length) {
    return qelm_s7_get_var_substreamed_encode(session, static_cast<const qelm_s7_attribute_address*>(request),
                                              with_integrity, body, body_length);
}

const qelm_s7_request_kind kGetVarSubStreamed = {QELM_S7_FN_GET_VAR_SUBSTREAMED, encodeBody, decodeReply};

}  // namespace

extern "C" {

qelm_s7_status qelm_s7_get_var_substreamed_encode(qelm_s7_session* session,
                                                  const qelm_s7_attribute_address* address, bool with_integrity,
                                                  uint8_t** body, uint32_t* body_length) {
    Body input{address, with_integrity, 0};
    // A null address is the only request check, and it is made before the integrity id is drawn.
    const qelm_s7_status status = qelm_s7_request_begin(session, address != nullptr, body, body_length, with_integrity,
                                                        QELM_S7_FN_GET_VAR_SUBSTREAMED, &input.integrityId);
    if (status != QELM_S7_OK) return status;
    // This is 1 flag byte, the 4-byte object id, the 3-byte header, the attribute id, the
    // qualifier, the 2-byte u16, the optional integrity id and a closing u32 0.
    const uint64_t size = 1 + 4 + sizeof kAttributeValueHeader + qelm_s7_vlq_size(address->attribute_id) +
                          qelm_s7_object_qualifier_size() + 2 +
                          (with_integrity ? qelm_s7_vlq_size(input.integrityId) : 0) + 4;
    return qelm_s7_request_body_build(size, writeBody, &input, body, body_length);
}

qelm_s7_status qelm_s7_get_var_substreamed_decode_response(qelm_s7_buf* buf,
                                                           qelm_s7_get_var_substreamed_response* response) {
    if (response != nullptr) std::memset(response, 0, sizeof *response);
    if (buf == nullptr || response == nullptr) return QELM_S7_INVALID_ARGUMENT;
    qelm_s7_status status = QELM_S7_PROTOCOL_ERROR;
    if (qelm_s7_buf_read_u8(buf, &response->transport_flags) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_read_vlq64(buf, &response->return_value) == QELM_S7_WIRE_OK &&
        qelm_s7_buf_skip(buf, 1) == QELM_S7_WIRE_OK) {
        status = qelm_s7_status_from_reply_code(qelm_s7_value_decode_nested(buf, &response->value, 1));
        // The integrity id is read only after the value decoded; if it is missing, the reply is
        // malformed and the value is freed below.
        if (status == QELM_S7_OK && qelm_s7_buf_read_vlq32(buf, &response->integrity_id) != QELM_S7_WIRE_OK)
            status = QELM_S7_PROTOCOL_ERROR;
    }
    if (status != QELM_S7_OK) qelm_s7_get_var_substreamed_response_free(response);
    return status;
}

void qelm_s7_get_var_substreamed_response_free(qelm_s7_get_var_substreamed_response* response) {
    if (response == nullptr) return;
    // Zeroing afterwards clears the value pointer, so a second call does not free it again.
    qelm_s7_value_free(response->value);
    std::memset(response, 0, sizeof *response);
}

qelm_s7_status qelm_s7_get_var_substreamed(qelm_s7_session* session, const qelm_s7_attribute_address* address,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_get_var_substreamed_response* response) {
    // A null address is refused before anything is encoded or sent.
    return qelm_s7_request_cycle(&kGetVarSubStreamed, session, address, address != nullptr, protocol_version,
                                 with_integrity, timeout_ms, response, sizeof *response, response);
}
}  // extern "C"
