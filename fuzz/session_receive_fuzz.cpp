// The session's receive path over an arbitrary byte stream: exchanges run
// until the stream is used up. The first input byte sets how many bytes one
// read hands out, so messages split across reads in every way. Oracle: the
// session stays within its limits, a lost stream stays lost, and nothing
// stays allocated.
#include <cstdint>
#include <cstdlib>

#include "core/status.h"
#include "fuzz_alloc.h"
#include "scripted_stream.h"
#include "session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    qelm_fuzz::LeakGuard guard;
    qelm_fuzz::ScriptedStream stream{data + 1, size - 1, size_t{data[0]} * 8 + 1};
    qelm_s7_session* session = qelm_s7_session_new_with_io(&qelm_fuzz::kScriptedIo, &stream);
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
        if (session->lost != QELM_S7_OK) {
            // The call that lost the stream says so, and a lost stream answers
            // at once with the same status, never with success.
            if (status != session->lost || qelm_s7_session_exchange(session, &request, &reply, 1000) != session->lost)
                std::abort();
            break;
        }
        if (status == QELM_S7_TIMEOUT && stream.size == 0) break;
    }
    qelm_s7_session_free(session);
    return 0;
}
