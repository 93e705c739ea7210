// Bounded byte cursor with big-endian integers and VLQ numbers: every byte
// of the S7CommPlus wire passes through these primitives.
#ifndef QELM_S7_BUF_H
#define QELM_S7_BUF_H

#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the wire codec (not client statuses). */
enum {
    QELM_S7_WIRE_OK = 0,
    QELM_S7_WIRE_NULL = 1,       /* null argument or refused value */
    QELM_S7_WIRE_SHORT = 2,      /* too few bytes, too little room, unusable cursor */
    QELM_S7_WIRE_MALFORMED = 3,
    QELM_S7_WIRE_NO_MEMORY = 4,
    QELM_S7_WIRE_NO_OBJECT = 5   /* no object start tag */
};

/* A cursor over the caller's bytes; it owns nothing. Usable when both
 * pointers are non-null and cur <= end. */
typedef struct qelm_s7_buf {
    uint8_t* cur;
    uint8_t* end;
} qelm_s7_buf;

uint32_t qelm_s7_buf_remaining(const qelm_s7_buf* buf);
uint8_t qelm_s7_buf_skip(qelm_s7_buf* buf, uint32_t n);

uint8_t qelm_s7_buf_read_u8(qelm_s7_buf* buf, uint8_t* out);
uint8_t qelm_s7_buf_read_u16(qelm_s7_buf* buf, uint16_t* out);
uint8_t qelm_s7_buf_read_u32(qelm_s7_buf* buf, uint32_t* out);
/* VLQ readers consume byte by byte: running out inside a number gives 2 with
 * the cursor past the bytes read and *out untouched. */
uint8_t qelm_s7_buf_read_vlq64(qelm_s7_buf* buf, uint64_t* out);
/* Stores the low 32 bits; larger values are truncated, not refused. */
uint8_t qelm_s7_buf_read_vlq32(qelm_s7_buf* buf, uint32_t* out);
/* Signed VLQ (DInt, LInt, Timespan payloads), same consumption rule. */
uint8_t qelm_s7_buf_read_signed_vlq(qelm_s7_buf* buf, int64_t* out);

uint32_t qelm_s7_vlq_size(uint64_t value);
uint32_t qelm_s7_signed_vlq_size(int64_t value);

/* Writers check the whole width first: on failure nothing is written
 * (except write_u64, which may write its high half). */
uint8_t qelm_s7_buf_write_bytes(qelm_s7_buf* buf, const uint8_t* src, uint32_t length);
uint8_t qelm_s7_buf_write_u8(qelm_s7_buf* buf, uint8_t value);
uint8_t qelm_s7_buf_write_u16(qelm_s7_buf* buf, uint16_t value);
uint8_t qelm_s7_buf_write_u32(qelm_s7_buf* buf, uint32_t value);
uint8_t qelm_s7_buf_write_u64(qelm_s7_buf* buf, uint64_t value);
uint8_t qelm_s7_buf_write_vlq(qelm_s7_buf* buf, uint64_t value);
uint8_t qelm_s7_buf_write_signed_vlq(qelm_s7_buf* buf, int64_t value);

#ifdef __cplusplus
}

namespace qelm_s7 {

inline bool usable(const qelm_s7_buf* buf) {
    return buf != nullptr && buf->cur != nullptr && buf->end != nullptr && buf->cur <= buf->end;
}

// The readers' inline forms, for loops that checked the cursor once: each
// expects a usable cursor and gives the results of the reader it backs.
inline uint8_t takeU8(qelm_s7_buf* buf, uint8_t* out) {
    if (buf->cur == buf->end) return QELM_S7_WIRE_SHORT;
    *out = *buf->cur++;
    return QELM_S7_WIRE_OK;
}

inline uint8_t takeU16(qelm_s7_buf* buf, uint16_t* out) {
    if (buf->end - buf->cur < 2) return QELM_S7_WIRE_SHORT;
    *out = static_cast<uint16_t>((buf->cur[0] << 8) | buf->cur[1]);
    buf->cur += 2;
    return QELM_S7_WIRE_OK;
}

inline uint8_t takeU32(qelm_s7_buf* buf, uint32_t* out) {
    if (buf->end - buf->cur < 4) return QELM_S7_WIRE_SHORT;
    *out = (static_cast<uint32_t>(buf->cur[0]) << 24) | (static_cast<uint32_t>(buf->cur[1]) << 16) |
           (static_cast<uint32_t>(buf->cur[2]) << 8) | buf->cur[3];
    buf->cur += 4;
    return QELM_S7_WIRE_OK;
}

// Continues a VLQ after its first byte: up to eight bytes in 7-bit groups,
// then a ninth byte of eight bits. False when bytes run out.
inline bool takeVlqTail(qelm_s7_buf* buf, uint8_t first, uint64_t* value) {
    uint8_t byte = first;
    for (int count = 1; (byte & 0x80) != 0; ++count) {
        if (buf->cur >= buf->end) return false;
        byte = *buf->cur++;
        if (count == 8) {
            *value = (*value << 8) | byte;
            return true;
        }
        *value = (*value << 7) | (byte & 0x7F);
    }
    return true;
}

inline uint8_t takeVlq64(qelm_s7_buf* buf, uint64_t* out) {
    if (buf->cur == buf->end) return QELM_S7_WIRE_SHORT;
    const uint8_t first = *buf->cur++;
    uint64_t value = first & 0x7F;
    if (!takeVlqTail(buf, first, &value)) return QELM_S7_WIRE_SHORT;
    *out = value;
    return QELM_S7_WIRE_OK;
}

inline uint8_t takeSignedVlq(qelm_s7_buf* buf, int64_t* out) {
    if (buf->cur == buf->end) return QELM_S7_WIRE_SHORT;
    const uint8_t first = *buf->cur++;
    // The first group is a signed 7-bit number; shifting its two's-complement
    // bits left keeps the sign through the unsigned arithmetic below.
    const int64_t head = (first & 0x40) ? static_cast<int64_t>(first & 0x3F) - 64 : (first & 0x3F);
    uint64_t value = static_cast<uint64_t>(head);
    if (!takeVlqTail(buf, first, &value)) return QELM_S7_WIRE_SHORT;
    *out = static_cast<int64_t>(value);
    return QELM_S7_WIRE_OK;
}

}  // namespace qelm_s7
#endif

#endif
