// An in-process stand-in for the TLS channel under a session: it records
// every write and answers reads from a script of byte chunks and codes.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "core/status.h"
#include "session/session.h"

namespace qelm_test {

class ScriptedPeer {
public:
    // Bytes handed out by later reads, at most one chunk per read (a chunk
    // larger than the reader's room is handed out over several reads).
    void feed(const std::vector<uint8_t>& bytes) { script_.push_back({QELM_S7_TLS_OK, bytes, 0}); }
    // A read that fails with this TLS code.
    void feedCode(uint8_t code) { script_.push_back({code, {}, 0}); }
    // Every write fails with this code from now on (0 restores success).
    void failWrites(uint8_t code) { writeCode_ = code; }

    const std::vector<std::vector<uint8_t>>& writes() const { return writes_; }
    std::vector<uint8_t> sentBytes() const {
        std::vector<uint8_t> all;
        for (const auto& w : writes_) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    void clearWrites() { writes_.clear(); }
    size_t reads() const { return reads_; }
    size_t pending() const { return script_.size(); }

    qelm_s7_session* newSession() { return qelm_s7_session_new_with_io(&kIo, this); }

private:
    struct Step {
        uint8_t code;
        std::vector<uint8_t> bytes;
        size_t offset;
    };

    static uint8_t read(void* self, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t) {
        auto* peer = static_cast<ScriptedPeer*>(self);
        ++peer->reads_;
        *received = 0;
        if (peer->script_.empty()) return QELM_S7_TLS_TIMEOUT;  // a silent PLC
        Step& step = peer->script_.front();
        if (step.code != QELM_S7_TLS_OK) {
            const uint8_t code = step.code;
            peer->script_.pop_front();
            return code;
        }
        const size_t left = step.bytes.size() - step.offset;
        const size_t n = left < capacity ? left : capacity;
        std::memcpy(dst, step.bytes.data() + step.offset, n);
        step.offset += n;
        if (step.offset == step.bytes.size()) peer->script_.pop_front();
        *received = static_cast<uint32_t>(n);
        return QELM_S7_TLS_OK;
    }

    static uint8_t write(void* self, const uint8_t* src, uint32_t length, uint32_t) {
        auto* peer = static_cast<ScriptedPeer*>(self);
        if (peer->writeCode_ != QELM_S7_TLS_OK) return peer->writeCode_;
        peer->writes_.emplace_back(src, src + length);
        return QELM_S7_TLS_OK;
    }

    static constexpr qelm_s7_session_io kIo = {read, write};

    std::deque<Step> script_;
    std::vector<std::vector<uint8_t>> writes_;
    uint8_t writeCode_ = QELM_S7_TLS_OK;
    size_t reads_ = 0;
};

// value as a VLQ, appended to out.
inline void putVlq(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out->push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out->push_back(groups[0]);
}

// One message as the PLC frames it: data frames of at most frameSize bytes,
// then the end frame.
inline std::vector<uint8_t> framed(const std::vector<uint8_t>& message, uint8_t version = 2, size_t frameSize = 1978) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < message.size(); at += frameSize) {
        const size_t n = message.size() - at < frameSize ? message.size() - at : frameSize;
        out.insert(out.end(), {0x72, version, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                   message.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.insert(out.end(), {0x72, version, 0, 0});
    return out;
}

// A response message: header (opcode, function code, sequence number), body.
inline std::vector<uint8_t> response(uint16_t functionCode, uint16_t sequence, const std::vector<uint8_t>& body,
                                     uint8_t opcode = 0x32) {
    std::vector<uint8_t> out{opcode,
                             0,
                             0,
                             static_cast<uint8_t>(functionCode >> 8),
                             static_cast<uint8_t>(functionCode),
                             0,
                             0,
                             static_cast<uint8_t>(sequence >> 8),
                             static_cast<uint8_t>(sequence)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The request messages in what a session wrote: frames reassembled, the end
// frame closing each message.
inline std::vector<std::vector<uint8_t>> sentMessages(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> messages(1);
    for (size_t at = 0; at + 4 <= stream.size();) {
        const size_t n = size_t{stream[at + 2]} << 8 | stream[at + 3];
        if (n == 0) {
            messages.emplace_back();
        } else {
            messages.back().insert(messages.back().end(), stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        }
        at += 4 + n;
    }
    messages.pop_back();
    return messages;
}

}  // namespace qelm_test
