#include "session/session.h"

#include <cstring>

#include "core/alloc.h"
#include "core/clock.h"
#include "core/status.h"

namespace {

uint8_t tlsRead(void* context, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t timeout_ms) {
    return qelm_s7_tls_read(static_cast<qelm_s7_tls_channel*>(context), dst, capacity, received, timeout_ms);
}

uint8_t tlsWrite(void* context, const uint8_t* src, uint32_t length, uint32_t timeout_ms) {
    return qelm_s7_tls_write(static_cast<qelm_s7_tls_channel*>(context), src, length, timeout_ms);
}

const qelm_s7_session_io kTlsIo = {tlsRead, tlsWrite};

constexpr uint8_t kFrameMarker = 0x72;

bool drawsFromCounterA(uint16_t function_code) {
    switch (function_code) {
    case QELM_S7_FN_CREATE_OBJECT:
    case QELM_S7_FN_DELETE_OBJECT:
    case QELM_S7_FN_SET_VARIABLE:
    case QELM_S7_FN_SET_MULTI_VARIABLES:
    case QELM_S7_FN_SET_VAR_SUBSTREAMED: return true;
    default: return false;
    }
}

void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void putU32(uint8_t* p, uint32_t v) {
    putU16(p, static_cast<uint16_t>(v >> 16));
    putU16(p + 2, static_cast<uint16_t>(v));
}

// The message is the header followed by the body; copies n of its bytes
// starting at offset without building it in one piece.
void copyMessageBytes(const uint8_t* header, const qelm_s7_request* request, uint64_t offset, uint8_t* dst,
                      uint32_t n) {
    while (n > 0 && offset < QELM_S7_REQUEST_HEADER) {
        *dst++ = header[offset++];
        --n;
    }
    if (n > 0) std::memcpy(dst, request->body + (offset - QELM_S7_REQUEST_HEADER), n);
}

qelm_s7_status sendRequest(qelm_s7_session* session, const qelm_s7_request* request, uint64_t deadline) {
    session->sequence_number = session->sequence_number == 0xFFFF ? 1 : static_cast<uint16_t>(session->sequence_number + 1);
    uint8_t header[QELM_S7_REQUEST_HEADER] = {QELM_S7_OPCODE_REQUEST};
    putU16(header + 3, request->function_code);
    putU16(header + 7, session->sequence_number);
    putU32(header + 9, session->session_id);

    // Header, one frame's data and the end frame: the last frame and the end
    // frame leave in one write.
    uint8_t frame[QELM_S7_FRAME_HEADER + QELM_S7_FRAME_SEND_DATA + QELM_S7_FRAME_HEADER];
    const uint64_t total = uint64_t{QELM_S7_REQUEST_HEADER} + request->body_length;
    for (uint64_t sent = 0; sent < total;) {
        const uint64_t rest = total - sent;
        const auto chunk = static_cast<uint32_t>(rest < QELM_S7_FRAME_SEND_DATA ? rest : QELM_S7_FRAME_SEND_DATA);
        frame[0] = kFrameMarker;
        frame[1] = request->protocol_version;
        putU16(frame + 2, static_cast<uint16_t>(chunk));
        copyMessageBytes(header, request, sent, frame + QELM_S7_FRAME_HEADER, chunk);
        uint32_t length = QELM_S7_FRAME_HEADER + chunk;
        sent += chunk;
        if (sent == total) {
            uint8_t* end = frame + length;
            end[0] = kFrameMarker;
            end[1] = request->protocol_version;
            end[2] = 0;
            end[3] = 0;
            length += QELM_S7_FRAME_HEADER;
        }
        const uint8_t code = session->io->write(session->io_context, frame, length, qelm_s7_clock_left_ms(deadline));
        // A send that fails ends the connection as a failed read does, and
        // so does one that runs out of time: what it left unsent (the rest of
        // a record, the request's later frames) can never follow, and nothing
        // else may take its place on the stream.
        if (code != QELM_S7_TLS_OK) return qelm_s7_session_lose(session, qelm_s7_status_from_tls(code));
    }
    return QELM_S7_OK;
}

bool isResponse(uint8_t opcode) { return opcode == QELM_S7_OPCODE_RESPONSE || opcode == QELM_S7_OPCODE_RESPONSE2; }

enum class Verdict { Accept, Skip, Mismatch };

// A response numbered differently from the request just sent answers an
// earlier one (it arrived after its exchange timed out, or behind a system
// event): it is skipped, so one late answer cannot shift every later
// exchange onto the previous request's response.
Verdict judge(const qelm_s7_session* session, const qelm_s7_request* request, const qelm_s7_message* message) {
    if (qelm_s7_session_is_stray(session, message->data, message->length)) return Verdict::Skip;
    qelm_s7_buf cursor{message->data, message->data + message->length};
    qelm_s7_response_header header{};
    if (qelm_s7_response_header_decode(&cursor, &header) != QELM_S7_OK || !isResponse(header.opcode))
        return Verdict::Mismatch;
    if (message->protocol_version != request->protocol_version || header.function_code != request->function_code)
        return Verdict::Mismatch;
    return Verdict::Accept;
}

}  // namespace

extern "C" {

qelm_s7_session* qelm_s7_session_new(qelm_s7_tls_channel* channel) { return qelm_s7_session_new_with_io(&kTlsIo, channel); }

qelm_s7_session* qelm_s7_session_new_with_io(const qelm_s7_session_io* io, void* context) {
    if (io == nullptr || io->read == nullptr || io->write == nullptr) return nullptr;
    auto* session = static_cast<qelm_s7_session*>(qelm_s7_malloc(sizeof(qelm_s7_session)));
    if (session == nullptr) return nullptr;
    std::memset(session, 0, sizeof *session);
    session->io = io;
    session->io_context = context;
    session->session_id = QELM_S7_INITIAL_SESSION_ID;
    return session;
}

void qelm_s7_session_free(qelm_s7_session* session) {
    if (session == nullptr) return;
    qelm_s7_free(session->message_data);
    qelm_s7_free(session);
}

bool qelm_s7_session_is_stray(const qelm_s7_session* session, const uint8_t* data, uint32_t length) {
    if (length == 0) return false;
    if (data[0] == QELM_S7_OPCODE_NOTIFICATION) return true;
    // The cursor only reads.
    auto* bytes = const_cast<uint8_t*>(data);
    qelm_s7_buf cursor{bytes, bytes + length};
    qelm_s7_response_header header{};
    return qelm_s7_response_header_decode(&cursor, &header) == QELM_S7_OK && isResponse(header.opcode) &&
           header.sequence_number != session->sequence_number;
}

uint32_t qelm_s7_session_next_integrity_id(qelm_s7_session* session, uint16_t function_code) {
    if (session == nullptr) return 0;
    uint32_t& counter = drawsFromCounterA(function_code) ? session->integrity_counter_a : session->integrity_counter_b;
    return ++counter;  // unsigned: 0xFFFFFFFF wraps to 0
}

qelm_s7_status qelm_s7_session_exchange(qelm_s7_session* session, const qelm_s7_request* request,
                                        qelm_s7_message* out, uint32_t timeout_ms) {
    if (out != nullptr) *out = qelm_s7_message{};
    if (session == nullptr || request == nullptr || out == nullptr || request->body == nullptr ||
        request->body_length == 0)
        return QELM_S7_INVALID_ARGUMENT;
    if (session->lost != QELM_S7_OK) return session->lost;
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    qelm_s7_status status = sendRequest(session, request, deadline);
    if (status != QELM_S7_OK) return status;
    for (;;) {
        status = qelm_s7_session_receive(session, out, qelm_s7_clock_left_ms(deadline));
        if (status != QELM_S7_OK) return status;
        if (out->protocol_version == QELM_S7_PROTOCOL_SYSTEM_EVENT) {
            qelm_s7_message_free(out);
            return QELM_S7_SYSTEM_EVENT;
        }
        const Verdict verdict = judge(session, request, out);
        if (verdict == Verdict::Accept) return QELM_S7_OK;
        qelm_s7_message_free(out);
        if (verdict == Verdict::Mismatch) return QELM_S7_PROTOCOL_ERROR;
        if (qelm_s7_clock_left_ms(deadline) == 0) return QELM_S7_TIMEOUT;
    }
}

}  // extern "C"
