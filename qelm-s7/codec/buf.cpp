/*
 * Reads and writes the wire's integers over a qelm_s7_buf cursor. Fixed-width integers are
 * big-endian. VLQ numbers put their 7-bit groups most significant first, with bit 7 set on every
 * byte but the last. Writers build a number least significant byte first in a small scratch array
 * and copy it reversed, so the full width is checked against the room left before any byte moves.
 * Readers check their out pointer and the cursor, then hand off to the take functions in buf.h.
 */
#include "codec/buf.h"

#include <cstring>

namespace {

using qelm_s7::usable;

// Readers return this when the cursor is unusable, the same code the take functions give for
// running out.
constexpr uint8_t kShort = QELM_S7_WIRE_SHORT;

// True only for a usable cursor with at least n bytes left; n of 0 passes for any usable cursor.
bool has(const qelm_s7_buf* buf, uint32_t n) {
    return usable(buf) && static_cast<size_t>(buf->end - buf->cur) >= n;
}

// Copies a scratch built least significant byte first onto the cursor.
uint8_t writeReversed(qelm_s7_buf* buf, const uint8_t* scratch, uint32_t n) {
    if (!has(buf, n)) return QELM_S7_WIRE_SHORT;
    // Example: a u16 of 0x1234 arrives as scratch {0x34, 0x12} and is written 0x12 0x34.
    for (uint32_t i = 0; i < n; ++i) buf->cur[i] = scratch[n - 1 - i];
    buf->cur += n;
    return QELM_S7_WIRE_OK;
}

// Nine-byte form shared by both VLQ flavours: byte 9 holds the low eight
// bits whole, bytes 1 to 8 the rest in 7-bit groups with bit 7 set.
uint32_t nineByteScratch(uint64_t bits, uint8_t* scratch) {
    // scratch[0] ends up as the last byte written; scratch[1] takes bits 8 to 14 and scratch[8]
    // bits 57 to 63, so nine bytes carry all 64 bits.
    scratch[0] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
    for (int i = 1; i < 9; ++i) {
        scratch[i] = static_cast<uint8_t>(0x80 | (bits & 0x7F));
        bits >>= 7;
    }
    return 9;
}

}  // namespace

extern "C" {

uint32_t qelm_s7_buf_remaining(const qelm_s7_buf* buf) {
    return usable(buf) ? static_cast<uint32_t>(buf->end - buf->cur) : 0;
}

uint8_t qelm_s7_buf_skip(qelm_s7_buf* buf, uint32_t n) {
    if (!has(buf, n)) return QELM_S7_WIRE_SHORT;
    buf->cur += n;
    return QELM_S7_WIRE_OK;
}

uint8_t qelm_s7_buf_read_u8(qelm_s7_buf* buf, uint8_t* out) {
    if (out == nullptr) return QELM_S7_WIRE_NULL;
    return usable(buf) ? qelm_s7::takeU8(buf, out) : kShort;
}

uint8_t qelm_s7_buf_read_u16(qelm_s7_buf* buf, uint16_t* out) {
    if (out == nullptr) return QELM_S7_WIRE_NULL;
    return usable(buf) ? qelm_s7::takeU16(buf, out) : kShort;
}

uint8_t qelm_s7_buf_read_u32(qelm_s7_buf* buf, uint32_t* out) {
    if (out == nullptr) return QELM_S7_WIRE_NULL;
    return usable(buf) ? qelm_s7::takeU32(buf, out) : kShort;
}

uint8_t qelm_s7_buf_read_vlq64(qelm_s7_buf* buf, uint64_t* out) {
    // Unlike the fixed-width readers, a null cursor gives NULL rather than SHORT here, and
    // read_vlq32 passes that on.
    if (out == nullptr || buf == nullptr) return QELM_S7_WIRE_NULL;
    return usable(buf) ? qelm_s7::takeVlq64(buf, out) : kShort;
}

uint8_t qelm_s7_buf_read_vlq32(qelm_s7_buf* buf, uint32_t* out) {
    if (out == nullptr) return QELM_S7_WIRE_NULL;
    uint64_t value = 0;
    const uint8_t code = qelm_s7_buf_read_vlq64(buf, &value);
    if (code == QELM_S7_WIRE_OK) *out = static_cast<uint32_t>(value);
    return code;
}

uint8_t qelm_s7_buf_read_signed_vlq(qelm_s7_buf* buf, int64_t* out) {
    if (out == nullptr || buf == nullptr) return QELM_S7_WIRE_NULL;
    return usable(buf) ? qelm_s7::takeSignedVlq(buf, out) : kShort;
}

uint32_t qelm_s7_vlq_size(uint64_t value) {
    // Values of 2^56 or more take the nine-byte form; below that each 7-bit group costs a byte, so
    // 127 needs one byte and 300 two.
    if (value >= (uint64_t{1} << 56)) return 9;
    uint32_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

uint32_t qelm_s7_signed_vlq_size(int64_t value) {
    // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, which becomes 2^63
    // and takes nine bytes.
    const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (magnitude >= (uint64_t{1} << 55)) return 9;
    uint32_t n = 1;
    // The first byte holds a sign and six value bits, each further byte seven more: magnitudes
    // below 64 take one byte, below 8192 two, and 2^55 or more the nine-byte form.
    uint64_t limit = 64;
    while (magnitude >= limit) {
        limit <<= 7;
        ++n;
    }
    return n;
}

uint8_t qelm_s7_buf_write_bytes(qelm_s7_buf* buf, const uint8_t* src, uint32_t length) {
    // An empty write succeeds before any check, even with a null source or cursor.
    if (length == 0) return QELM_S7_WIRE_OK;
    if (src == nullptr) return QELM_S7_WIRE_NULL;
    if (!has(buf, length)) return QELM_S7_WIRE_SHORT;
    std::memcpy(buf->cur, src, length);
    buf->cur += length;
    return QELM_S7_WIRE_OK;
}

uint8_t qelm_s7_buf_write_u8(qelm_s7_buf* buf, uint8_t value) {
    return writeReversed(buf, &value, 1);
}

uint8_t qelm_s7_buf_write_u16(qelm_s7_buf* buf, uint16_t value) {
    const uint8_t scratch[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return writeReversed(buf, scratch, 2);
}

uint8_t qelm_s7_buf_write_u32(qelm_s7_buf* buf, uint32_t value) {
    const uint8_t scratch[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return writeReversed(buf, scratch, 4);
}

uint8_t qelm_s7_buf_write_u64(qelm_s7_buf* buf, uint64_t value) {
    if (qelm_s7_buf_write_u32(buf, static_cast<uint32_t>(value >> 32)) != QELM_S7_WIRE_OK) return QELM_S7_WIRE_SHORT;
    return qelm_s7_buf_write_u32(buf, static_cast<uint32_t>(value));
}

uint8_t qelm_s7_buf_write_vlq(qelm_s7_buf* buf, uint64_t value) {
    uint8_t scratch[9];
    uint32_t n = 0;
    if (value >= (uint64_t{1} << 56)) {
        n = nineByteScratch(value, scratch);
    } else {
        do {
            // Only scratch[0], written last, lacks the continuation bit. Example: 300 gives
            // scratch {0x2C, 0x82}, written 0x82 0x2C.
            scratch[n] = static_cast<uint8_t>((value & 0x7F) | (n ? 0x80 : 0));
            value >>= 7;
            ++n;
        } while (value != 0);
    }
    return writeReversed(buf, scratch, n);
}

uint8_t qelm_s7_buf_write_signed_vlq(qelm_s7_buf* buf, int64_t value) {
    uint8_t scratch[9];
    // The loop below emits exactly as many groups as this size counted.
    const uint32_t size = qelm_s7_signed_vlq_size(value);
    if (size == 9) {
        nineByteScratch(static_cast<uint64_t>(value), scratch);
    } else {
        int64_t v = value;
        // Example: -1 has size 1 and gives the single group 0x7F, whose bit 6 the reader takes as
        // the sign.
        for (uint32_t i = 0; i < size; ++i) {
            scratch[i] = static_cast<uint8_t>((v & 0x7F) | (i ? 0x80 : 0));
            v >>= 7;  // arithmetic shift keeps the sign in the leading group
        }
    }
    return writeReversed(buf, scratch, size);
}

}  // extern "C"
