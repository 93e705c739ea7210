/*
 * Releases received messages and decodes the response header at the start of a message.
 */
#include "core/alloc.h"
#include "session/session.h"

extern "C" {

void qelm_s7_message_free(qelm_s7_message* message) {
    if (message == nullptr) return;
    // A borrowed message's data belongs elsewhere, so only owned data is freed; the record is
    // reset either way.
    if (!message->borrowed) qelm_s7_free(message->data);
    *message = qelm_s7_message{};
}

qelm_s7_status qelm_s7_response_header_decode(qelm_s7_buf* buf, qelm_s7_response_header* out) {
    if (buf == nullptr || out == nullptr) return QELM_S7_INVALID_ARGUMENT;
    qelm_s7_response_header header{};
    // Opcode, 2 skipped bytes, function code, 2 skipped bytes, then the sequence number.
    const bool ok = qelm_s7_buf_read_u8(buf, &header.opcode) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_skip(buf, 2) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_read_u16(buf, &header.function_code) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_skip(buf, 2) == QELM_S7_WIRE_OK &&
                    qelm_s7_buf_read_u16(buf, &header.sequence_number) == QELM_S7_WIRE_OK;
    if (!ok) return QELM_S7_PROTOCOL_ERROR;
    *out = header;
    return QELM_S7_OK;
}

}  // extern "C"
