/*
 * Sends the fixed InitSsl request over ISO-on-TCP and reads its one reply. qelm_s7_init_ssl sends
 * the prepared bytes and receives into a stack buffer within what remains of the same deadline. It
 * then hands the bytes to the decoder, which checks the frame marker and version and parses the
 * opcode, function code and return value between the frame header and the end frame.
 */
#include "session/init_ssl.h"

#include "codec/buf.h"
#include "core/clock.h"
#include "core/status.h"
#include "session/session.h"

namespace {

// At least 11 bytes also keeps the end of the cursor past its start after both 4-byte frames are
// cut off; shorter bodies are still caught by the reads.
constexpr uint32_t kReplyMin = 11;
constexpr uint32_t kFrameHeader = 4;
constexpr uint32_t kEndFrame = 4;
constexpr uint8_t kFrameMarker = 0x72;
// Skipped between the opcode and the function code.
constexpr uint32_t kSkippedAfterOpcode = 2;
constexpr uint32_t kSkippedAfterFunction = 5;  // reserved, sequence number, transport flags

}  // namespace

extern "C" {

const uint8_t qelm_s7_init_ssl_request[QELM_S7_INIT_SSL_REQUEST_SIZE] = {
    0x72, 0x01, 0x00, 0x12,                    // frame: version 1, 18 data bytes
    0x31, 0x00, 0x00, 0x05, 0xB3, 0x00, 0x00,  // request, InitSsl
    0x00, 0x00,                                // sequence number 0
    0x00, 0x00, 0x00, 0x00,                    // session id 0
    0x30,                                      // transport flags
    0x00, 0x00, 0x00, 0x00,                    // closing the body
    0x72, 0x01, 0x00, 0x00,                    // end frame
};

uint8_t qelm_s7_init_ssl_decode_reply(const uint8_t* payload, uint32_t length, qelm_s7_init_ssl_result* out) {
    if (payload == nullptr || out == nullptr || length < kReplyMin || length > QELM_S7_INIT_SSL_REPLY_MAX ||
        payload[0] != kFrameMarker || payload[1] != QELM_S7_PROTOCOL_V1) {
        return QELM_S7_COTP_PROTOCOL_ERROR;
    }
    // The cursor is only read from here.
    auto* bytes = const_cast<uint8_t*>(payload);
    // The cursor covers only the data between the frame header and the trailing end frame; the end
    // frame's bytes are not checked.
    qelm_s7_buf message{bytes + kFrameHeader, bytes + length - kEndFrame};
    uint8_t opcode = 0;
    uint16_t function_code = 0;
    uint64_t return_value = 0;
    // The reads run in order and stop at the first failure, so a body too short for any field is
    // refused.
    const bool read = qelm_s7_buf_read_u8(&message, &opcode) == QELM_S7_WIRE_OK &&
                      qelm_s7_buf_skip(&message, kSkippedAfterOpcode) == QELM_S7_WIRE_OK &&
                      qelm_s7_buf_read_u16(&message, &function_code) == QELM_S7_WIRE_OK &&
                      qelm_s7_buf_skip(&message, kSkippedAfterFunction) == QELM_S7_WIRE_OK &&
                      qelm_s7_buf_read_vlq64(&message, &return_value) == QELM_S7_WIRE_OK;
    if (!read || opcode != QELM_S7_OPCODE_RESPONSE || function_code != QELM_S7_FN_INIT_SSL) {
        return QELM_S7_COTP_PROTOCOL_ERROR;
    }
    out->return_value = return_value;
    // The full return value is kept, and error only flags bit 62.
    out->error = (return_value & QELM_S7_INIT_SSL_REFUSED_BIT) != 0 ? 1 : 0;
    return QELM_S7_COTP_OK;
}

uint8_t qelm_s7_init_ssl(qelm_s7_cotp* transport, uint32_t timeout_ms, qelm_s7_init_ssl_result* out) {
    if (transport == nullptr || out == nullptr) return QELM_S7_COTP_INVALID_ARGUMENT;
    // The deadline is taken before the send, so the receive gets only the time left.
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    const uint8_t sent =
        qelm_s7_cotp_send(transport, qelm_s7_init_ssl_request, QELM_S7_INIT_SSL_REQUEST_SIZE, timeout_ms);
    if (sent != QELM_S7_COTP_OK) return sent;
    uint8_t reply[QELM_S7_INIT_SSL_REPLY_MAX];
    uint32_t length = 0;
    // Every receive failure, a time-out or a reply too long for the buffer included, is reported
    // as a protocol error, not by its own code.
    if (qelm_s7_cotp_receive(transport, reply, sizeof reply, &length, qelm_s7_clock_left_ms(deadline)) !=
        QELM_S7_COTP_OK) {
        return QELM_S7_COTP_PROTOCOL_ERROR;
    }
    return qelm_s7_init_ssl_decode_reply(reply, length, out);
}

}  // extern "C"
