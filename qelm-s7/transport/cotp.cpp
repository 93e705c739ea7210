/*
 * Carries payloads over a TCP socket as TPKT frames with a COTP data header, and opens the
 * connection with a fixed connection request that must be answered by a confirm. Incoming frames
 * are assembled in transport->frame, with buffered counting the bytes held. A time-out keeps those
 * bytes so the next call resumes the same frame, while any other failure or a finished frame
 * resets the count. Connect and receive share one deadline among all reads of a frame, and send
 * records in send_cut whether a timed-out send left part of a frame on the wire.
 */
#include "transport/cotp.h"

#include <string.h>

#include "core/alloc.h"
#include "core/clock.h"

namespace {

// Largest answer to the connection request that is read as one.
constexpr uint32_t kConfirmCapacity = 68;

// A null transport, or one without a socket, makes every public call return the invalid-argument
// code.
bool hasHolder(const qelm_s7_cotp* transport) { return transport != nullptr && transport->holder != nullptr; }

// The length is big-endian in bytes 2 and 3 and includes the 4-byte header: 0x00 0x24 is 36, the
// size of the connection request.
uint32_t tpktLength(const uint8_t* frame) { return static_cast<uint32_t>(frame[2]) << 8 | frame[3]; }

// Receives the frame up to `want` bytes. A time-out keeps what arrived so the
// next call goes on with the same frame; every other failure drops it.
uint8_t fill(qelm_s7_cotp* transport, uint32_t want, uint64_t deadline) {
    // When want bytes are already held nothing is read. With 4 bytes held and want 36, only 32
    // more are asked for.
    if (transport->buffered >= want) return QELM_S7_COTP_OK;
    uint32_t got = 0;
    const uint8_t code = qelm_s7_socket_recv_all(transport->holder, transport->frame + transport->buffered,
                                                 want - transport->buffered, &got, qelm_s7_clock_left_ms(deadline));
    transport->buffered += got;
    if (code != QELM_S7_SOCK_OK && code != QELM_S7_SOCK_TIMEOUT) transport->buffered = 0;
    return qelm_s7_cotp_status_from_socket(code);
}

uint8_t receiveBy(qelm_s7_cotp* transport, uint8_t* dst, uint32_t capacity, uint32_t* length, uint64_t deadline) {
    *length = 0;
    // The 4-byte TPKT header comes first to learn the frame length. A wrong version byte or a
    // length below the data header discards what was buffered.
    uint8_t code = fill(transport, 4, deadline);
    if (code != QELM_S7_COTP_OK) return code;
    const uint8_t* f = transport->frame;
    const uint32_t frameLength = tpktLength(f);
    if (f[0] != 0x03 || f[1] != 0x00 || frameLength < QELM_S7_COTP_DATA_HEADER) {
        transport->buffered = 0;
        return QELM_S7_COTP_PROTOCOL_ERROR;
    }
    code = fill(transport, frameLength, deadline);
    if (code != QELM_S7_COTP_OK) return code;
    // A connection confirm is recognised by its TPDU code alone, and none of its bytes reach dst.
    if (f[5] == 0xD0) {
        transport->buffered = 0;
        return QELM_S7_COTP_CONFIRM_RECEIVED;
    }
    if (f[4] != 0x02 || f[5] != 0xF0 || f[6] != 0x80) {
        transport->buffered = 0;
        return QELM_S7_COTP_PROTOCOL_ERROR;
    }
    const uint32_t payloadLength = frameLength - QELM_S7_COTP_DATA_HEADER;
    // A payload that does not fit leaves the whole frame buffered. If a 1000-byte payload fails at
    // capacity 500, a later call with capacity 1000 gets it without reading again.
    if (payloadLength > capacity) return QELM_S7_COTP_TOO_LARGE;
    if (payloadLength != 0) memcpy(dst, f + QELM_S7_COTP_DATA_HEADER, payloadLength);
    *length = payloadLength;
    transport->buffered = 0;
    return QELM_S7_COTP_OK;
}

}  // namespace

extern "C" {

const uint8_t qelm_s7_cotp_request[QELM_S7_COTP_REQUEST_SIZE] = {
    0x03, 0x00, 0x00, 0x24,              // TPKT, 36 bytes
    0x1F, 0xE0, 0x00, 0x00, 0x00, 0x01,  // CR, destination 0, source 1
    0x00,                                // class 0
    0xC0, 0x01, 0x0A,                    // TPDU size 1024
    0xC1, 0x02, 0x06, 0x00,              // calling TSAP
    0xC2, 0x10,                          // called TSAP, 16 bytes:
    'S', 'I', 'M', 'A', 'T', 'I', 'C', '-', 'R', 'O', 'O', 'T', '-', 'H', 'M', 'I'};

qelm_s7_cotp* qelm_s7_cotp_new(qelm_s7_socket* holder) {
    auto* transport = static_cast<qelm_s7_cotp*>(qelm_s7_malloc(sizeof(qelm_s7_cotp)));
    if (transport == nullptr) return nullptr;
    memset(transport, 0, sizeof *transport);
    if (holder == nullptr) {
        holder = qelm_s7_socket_new();
        if (holder == nullptr) {
            qelm_s7_free(transport);
            return nullptr;
        }
        transport->owns_holder = 1;
    }
    transport->holder = holder;
    return transport;
}

void qelm_s7_cotp_free(qelm_s7_cotp* transport) {
    if (transport == nullptr) return;
    if (transport->owns_holder) qelm_s7_socket_free(transport->holder);
    qelm_s7_free(transport);
}

uint8_t qelm_s7_cotp_connect(qelm_s7_cotp* transport, const char* host, uint16_t port, uint32_t timeout_ms) {
    if (!hasHolder(transport) || host == nullptr || port == 0) return QELM_S7_COTP_INVALID_ARGUMENT;
    // A partial frame left from an earlier connection is dropped before the socket connects.
    transport->buffered = 0;
    uint8_t code = qelm_s7_cotp_status_from_socket(qelm_s7_socket_connect(transport->holder, host, port, timeout_ms));
    if (code != QELM_S7_COTP_OK) return code;
    // The request and its confirm are one step with one deadline.
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    code = qelm_s7_cotp_status_from_socket(qelm_s7_socket_send_all(
        transport->holder, qelm_s7_cotp_request, QELM_S7_COTP_REQUEST_SIZE, nullptr, qelm_s7_clock_left_ms(deadline)));
    if (code != QELM_S7_COTP_OK) return code;
    uint8_t answer[kConfirmCapacity];
    uint32_t length = 0;
    code = receiveBy(transport, answer, kConfirmCapacity, &length, deadline);
    if (code == QELM_S7_COTP_CONFIRM_RECEIVED) return QELM_S7_COTP_OK;
    // A data frame in place of a confirm is a protocol error. A time-out or socket failure keeps
    // its own code.
    return code == QELM_S7_COTP_OK ? static_cast<uint8_t>(QELM_S7_COTP_PROTOCOL_ERROR) : code;
}

uint8_t qelm_s7_cotp_send(qelm_s7_cotp* transport, const uint8_t* payload, uint32_t length, uint32_t timeout_ms) {
    if (!hasHolder(transport) || (payload == nullptr && length != 0)) return QELM_S7_COTP_INVALID_ARGUMENT;
    // The payload plus the data header must not exceed QELM_S7_TPKT_MAX.
    if (length > QELM_S7_TPKT_MAX - QELM_S7_COTP_DATA_HEADER) return QELM_S7_COTP_TOO_LARGE;
    const uint32_t frameLength = length + QELM_S7_COTP_DATA_HEADER;
    qelm_s7::HookPtr<uint8_t> frame(static_cast<uint8_t*>(qelm_s7_malloc(frameLength)));
    if (!frame) return QELM_S7_COTP_SOCKET_ERROR;
    uint8_t* f = frame.get();
    f[0] = 0x03;
    f[1] = 0x00;
    f[2] = static_cast<uint8_t>(frameLength >> 8);
    f[3] = static_cast<uint8_t>(frameLength);
    f[4] = 0x02;
    f[5] = 0xF0;
    f[6] = 0x80;
    if (length != 0) memcpy(f + QELM_S7_COTP_DATA_HEADER, payload, length);
    uint32_t sent = 0;
    const uint8_t code = qelm_s7_socket_send_all(transport->holder, f, frameLength, &sent, timeout_ms);
    // Half a frame on the wire: whatever is sent next would be read as the
    // rest of it, so this is no longer a time-out the caller could resume.
    transport->send_cut = code == QELM_S7_SOCK_TIMEOUT && sent != 0;
    if (transport->send_cut) return QELM_S7_COTP_SOCKET_ERROR;
    return qelm_s7_cotp_status_from_socket(code);
}

uint8_t qelm_s7_cotp_receive(qelm_s7_cotp* transport, uint8_t* dst, uint32_t capacity, uint32_t* length,
                             uint32_t timeout_ms) {
    if (!hasHolder(transport) || dst == nullptr || length == nullptr) return QELM_S7_COTP_INVALID_ARGUMENT;
    // Each receive starts a new deadline from timeout_ms. Bytes kept from an earlier time-out
    // still count towards the frame.
    return receiveBy(transport, dst, capacity, length, qelm_s7_clock_deadline(timeout_ms));
}

}  // extern "C"
