// Reassembly of received messages from the byte stream: frames are judged
// by their header as soon as it is in, so a hostile stream is refused before
// it makes the session allocate, and a time-out keeps every byte received.
// A message refused for what it is (its size, its frame count) is read on to
// its end frame, so the replies behind it are still found; only a frame
// header that cannot be one ends the stream for good.
#include <cstring>

#include "core/alloc.h"
#include "core/clock.h"
#include "core/status.h"
#include "session/session.h"

namespace {

constexpr uint8_t kFrameMarker = 0x72;
constexpr uint32_t kFrameBufferSize = QELM_S7_FRAME_HEADER + QELM_S7_FRAME_MAX_DATA;

bool knownVersion(uint8_t version) {
    return version == QELM_S7_PROTOCOL_V1 || version == QELM_S7_PROTOCOL_V2 || version == QELM_S7_PROTOCOL_V3 ||
           version == QELM_S7_PROTOCOL_SYSTEM_EVENT;
}

void dropMessage(qelm_s7_session* session) {
    qelm_s7_free(session->message_data);
    session->message_data = nullptr;
    session->message_length = 0;
    session->message_capacity = 0;
    session->message_version = 0;
    session->fragment_count = 0;
}

void dropOversizedMessage(qelm_s7_session* session) {
    if (session->fragment_count == 0 && session->message_capacity > QELM_S7_MESSAGE_KEEP_BYTES) dropMessage(session);
}

void consumeFrame(qelm_s7_session* session, uint32_t length) {
    session->frame_fill -= length;
    std::memmove(session->frame_buffer, session->frame_buffer + length, session->frame_fill);
}

// Grows by doubling (never past the message limit) so that a message of many
// small frames costs few reallocations.
bool reserve(qelm_s7_session* session, uint32_t needed) {
    if (needed <= session->message_capacity) return true;
    uint64_t capacity = session->message_capacity == 0 ? QELM_S7_FRAME_MAX_DATA : session->message_capacity;
    while (capacity < needed) capacity *= 2;
    if (capacity > QELM_S7_MESSAGE_MAX_BYTES) capacity = QELM_S7_MESSAGE_MAX_BYTES;
    auto* data = static_cast<uint8_t*>(qelm_s7_realloc(session->message_data, static_cast<size_t>(capacity)));
    if (data == nullptr) return false;
    session->message_data = data;
    session->message_capacity = static_cast<uint32_t>(capacity);
    return true;
}

// Whether a well-formed frame can join the message being received, with
// room made for its data: 0, or the status the message is refused with.
qelm_s7_status admit(qelm_s7_session* session, uint8_t version, uint32_t length) {
    if (session->fragment_count != 0 && version != session->message_version) return QELM_S7_PROTOCOL_ERROR;
    if (length == 0) return session->fragment_count == 0 ? QELM_S7_PROTOCOL_ERROR : QELM_S7_OK;
    if (session->fragment_count == QELM_S7_MESSAGE_MAX_FRAMES ||
        uint64_t{session->message_length} + length > QELM_S7_MESSAGE_MAX_BYTES)
        return QELM_S7_PROTOCOL_ERROR;
    return reserve(session, session->message_length + length) ? QELM_S7_OK : QELM_S7_NO_MEMORY;
}

// From here on the message's frames are only counted off: its bytes are
// freed, but for the few that say whose answer it is.
void refuse(qelm_s7_session* session, qelm_s7_status status) {
    const uint32_t head =
        session->message_length < QELM_S7_RESPONSE_HEADER ? session->message_length : QELM_S7_RESPONSE_HEADER;
    if (head != 0) std::memcpy(session->refused_head, session->message_data, head);
    session->refused_head_length = static_cast<uint8_t>(head);
    session->refused = status;
    dropMessage(session);
}

enum class Step { NeedBytes, Continue, Complete, Refused };

// Takes the first frame of the frame buffer if it is complete. Fails only
// on a header that cannot be a frame's.
qelm_s7_status takeFrame(qelm_s7_session* session, qelm_s7_message* out, Step* step) {
    *step = Step::NeedBytes;
    if (session->frame_fill < QELM_S7_FRAME_HEADER) return QELM_S7_OK;
    const uint8_t* frame = session->frame_buffer;
    const uint8_t version = frame[1];
    const uint32_t length = (uint32_t{frame[2]} << 8) | frame[3];
    if (frame[0] != kFrameMarker || !knownVersion(version) || length > QELM_S7_FRAME_MAX_DATA)
        return QELM_S7_PROTOCOL_ERROR;
    if (session->frame_fill < QELM_S7_FRAME_HEADER + length) return QELM_S7_OK;
    if (session->refused == QELM_S7_OK) {
        const qelm_s7_status verdict = admit(session, version, length);
        if (verdict != QELM_S7_OK) refuse(session, verdict);
    }
    if (session->refused != QELM_S7_OK) {
        consumeFrame(session, QELM_S7_FRAME_HEADER + length);
        *step = length == 0 ? Step::Refused : Step::Continue;
        return QELM_S7_OK;
    }
    if (length == 0) {  // end frame
        consumeFrame(session, QELM_S7_FRAME_HEADER);
        out->data = session->message_data;
        out->length = session->message_length;
        out->protocol_version = session->message_version;
        out->borrowed = 1;
        session->message_length = 0;
        session->message_version = 0;
        session->fragment_count = 0;
        *step = Step::Complete;
        return QELM_S7_OK;
    }
    std::memcpy(session->message_data + session->message_length, frame + QELM_S7_FRAME_HEADER, length);
    session->message_length += length;
    session->message_version = version;
    ++session->fragment_count;
    consumeFrame(session, QELM_S7_FRAME_HEADER + length);
    *step = Step::Continue;
    return QELM_S7_OK;
}

}  // namespace

extern "C" {

// Nothing behind the failure can be told apart any more: this call and every
// later one fail with a status that says the connection is gone, so that no
// caller takes a dead stream for a bad reply on a live one.
qelm_s7_status qelm_s7_session_lose(qelm_s7_session* session, qelm_s7_status status) {
    session->frame_fill = 0;
    session->refused = QELM_S7_OK;
    dropMessage(session);
    const bool kept = status == QELM_S7_NOT_CONNECTED || status == QELM_S7_TLS_FAILED || status == QELM_S7_TIMEOUT;
    session->lost = kept ? status : qelm_s7_status{QELM_S7_TRANSPORT_FAILED};
    return session->lost;
}

qelm_s7_status qelm_s7_session_receive(qelm_s7_session* session, qelm_s7_message* out, uint32_t timeout_ms) {
    if (out != nullptr) *out = qelm_s7_message{};
    if (session == nullptr || out == nullptr) return QELM_S7_INVALID_ARGUMENT;
    if (session->lost != QELM_S7_OK) return session->lost;
    // The buffer serves message after message; one that a large message
    // grew is not kept for the small ones that follow.
    dropOversizedMessage(session);
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    // Every round looks at the clock, not only a read that has to wait: a
    // peer whose bytes are always there (frames of a message without end, a
    // refused message after another) would otherwise hold the call for as
    // long as it keeps sending. A message already complete is still handed
    // out; the skipping of a refused one goes on in the next call.
    for (;;) {
        Step step = Step::NeedBytes;
        const qelm_s7_status status = takeFrame(session, out, &step);
        if (status != QELM_S7_OK) return qelm_s7_session_lose(session, status);
        if (step == Step::Complete) return QELM_S7_OK;
        if (step == Step::Refused) {
            const qelm_s7_status refused = session->refused;
            session->refused = QELM_S7_OK;
            if (!qelm_s7_session_is_stray(session, session->refused_head, session->refused_head_length))
                return refused;
        }
        const uint32_t left = qelm_s7_clock_left_ms(deadline);
        if (left == 0) return QELM_S7_TIMEOUT;
        if (step != Step::NeedBytes) continue;
        const uint32_t capacity = kFrameBufferSize - session->frame_fill;
        uint32_t received = 0;
        const uint8_t code = session->io->read(session->io_context, session->frame_buffer + session->frame_fill, capacity,
                                               &received, left);
        if (code == QELM_S7_TLS_TIMEOUT) return QELM_S7_TIMEOUT;
        if (code != QELM_S7_TLS_OK) return qelm_s7_session_lose(session, qelm_s7_status_from_tls(code));
        // A stream that claims success without bytes, or more than it was
        // given room for, cannot be trusted further.
        if (received == 0 || received > capacity) return qelm_s7_session_lose(session, QELM_S7_TRANSPORT_FAILED);
        session->frame_fill += received;
    }
}

void qelm_s7_session_release_message(qelm_s7_session* session, qelm_s7_message* message) {
    qelm_s7_message_free(message);
    if (session != nullptr) dropOversizedMessage(session);
}

}  // extern "C"
