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
#endif

#endif
