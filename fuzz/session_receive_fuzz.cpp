// The session's receive path over an arbitrary byte stream: exchanges run
// until the stream is used up. The first input byte sets how many bytes one
// read hands out, so messages split across reads in every way. Oracle: the
// session stays within its limits and nothing stays allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/status.h"
#include "fuzz_alloc.h"
#include "session/session.h"

namespace {

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t chunk;
};

uint8_t readStream(void* context, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t) {
    auto* stream = static_cast<Stream*>(context);
    *received = 0;
    if (stream->size == 0) return QELM_S7_TLS_TIMEOUT;
    size_t n = stream->size < stream->chunk ? stream->size : stream->chunk;
    if (n > capacity) n = capacity;
    std::memcpy(dst, stream->data, n);
    stream->data += n;
    stream->size -= n;
    *received = static_cast<uint32_t>(n);
    return QELM_S7_TLS_OK;
}

uint8_t writeNowhere(void*, const uint8_t*, uint32_t, uint32_t) { return QELM_S7_TLS_OK; }

const qelm_s7_session_io kIo = {readStream, writeNowhere};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qelm_fuzz::LeakGuard guard;
    Stream stream{data + 1, size - 1, size_t{data[0]} * 8 + 1};
    qelm_s7_session* session = qelm_s7_session_new_with_io(&kIo, &stream);
    if (session == nullptr) std::abort();
    const uint8_t body[] = {0x34, 0x00, 0x00, 0x00, 0x00};
    const qelm_s7_request request{body, sizeof body, QELM_S7_FN_GET_MULTI_VARIABLES, QELM_S7_PROTOCOL_V2};
    // Every exchange that does not end on the used-up stream takes at least
    // one byte off the stream or the session's buffer: more rounds than bytes
    // would be a hang.
    for (size_t round = 0;; ++round) {
        if (round > size) std::abort();
        qelm_s7_message reply{};
        const qelm_s7_status status = qelm_s7_session_exchange(session, &request, &reply, 1000);
        if (status == QELM_S7_OK && (reply.length < QELM_S7_RESPONSE_HEADER || reply.length > QELM_S7_MESSAGE_MAX_BYTES))
            std::abort();
        if (status != QELM_S7_OK && reply.data != nullptr) std::abort();
        qelm_s7_message_free(&reply);
        if (session->frame_fill > QELM_S7_FRAME_HEADER + QELM_S7_FRAME_MAX_DATA ||
            session->fragment_count > QELM_S7_MESSAGE_MAX_FRAMES)
            std::abort();
        if (status == QELM_S7_TIMEOUT && stream.size == 0) break;
    }
    qelm_s7_session_free(session);
    return 0;
}
