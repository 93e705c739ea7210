// A session's byte stream scripted by the fuzz input: each read hands out at
// most `chunk` bytes, so messages split across reads in every way; when the
// input is used up, reads time out. Writes go nowhere.
#pragma once
#include <cstdint>
#include <cstring>

#include "session/session.h"

namespace qelm_fuzz {

struct ScriptedStream {
    const uint8_t* data;
    size_t size;
    size_t chunk;
};

inline uint8_t readScripted(void* context, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t) {
    auto* stream = static_cast<ScriptedStream*>(context);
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

inline uint8_t writeNowhere(void*, const uint8_t*, uint32_t, uint32_t) { return QELM_S7_TLS_OK; }

inline constexpr qelm_s7_session_io kScriptedIo = {readScripted, writeNowhere};

}  // namespace qelm_fuzz
