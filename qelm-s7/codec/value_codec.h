// PValue codec: the S7CommPlus encoding of value trees. Results are the wire
// codec's codes (buf.h): 0 ok, 1 null argument, refused value or record not
// created, 2 too few bytes or too little room, 3 malformed, 4 out of memory
// while building a sparse array.
#ifndef QELM_S7_VALUE_CODEC_H
#define QELM_S7_VALUE_CODEC_H

#include <stdbool.h>

#include "codec/buf.h"
#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Values nest at most this deep; the outermost value has depth 1. */
#define QELM_S7_VALUE_MAX_DEPTH 64u

/* Struct ids in 0x90000001..0x9FFFFFFE and 0x02000001..0x02FFFFFE carry
 * packed member data; every other id carries members. */
bool qelm_s7_struct_id_is_packed(uint32_t struct_id);

/* What one message may make the library allocate: every block whose size
 * the PLC's bytes decide, each at what it costs (qelm_s7_alloc_cost), before
 * it is made: value records with their heads (an empty array or an empty
 * blob included), the element blocks of arrays, entries arrays at their
 * rounded-up capacity, data, objects and their arrays, type-information
 * lists, a reply's array of objects, and what a browse builds from a reply.
 * A few bytes of input can ask for a block each, so without a bound a 16 MiB
 * message could cost gigabytes. The decoders refuse (3) what would need
 * more; the requests and browses built on them give 5. */
#define QELM_S7_DECODE_BUDGET_BYTES (256u * 1024u * 1024u)

/* Opens the budget for everything decoded on this thread until the matching
 * close; nested opens share the outermost one. A decoder called outside any
 * open budget opens its own for the value it decodes. */
void qelm_s7_decode_budget_open(void);
void qelm_s7_decode_budget_close(void);
/* qelm_s7_decode_budget_open with a budget of `bytes`: the budget's edges at
 * a scale a fuzz target can reach in a few milliseconds. */
void qelm_s7_decode_budget_open_bytes(uint64_t bytes);
/* Takes one block of `size` bytes that is about to be allocated from the
 * open budget, at its cost; false (the decoder refuses) once it does not
 * fit. 0 bytes is no block and always fits. For everything that shares one
 * message's budget with its values. */
bool qelm_s7_decode_budget_charge_block(uint64_t size);

/* The single values of one reply can share one allocation: a batch has room
 * for `records` root records and `bytes` bytes of their byte strings. A
 * value decoded into it is freed with qelm_s7_value_free like any other;
 * the block goes back to the hooks once the batch is closed and every value
 * taken from it is freed. Null when memory runs out; decoding with a null
 * batch, or a full one, gives each value its own allocation. */
typedef struct qelm_s7_value_batch qelm_s7_value_batch;
qelm_s7_value_batch* qelm_s7_value_batch_open(uint32_t records, uint32_t bytes);
/* Ends the decoder's hold on the batch; null is harmless. */
void qelm_s7_value_batch_close(qelm_s7_value_batch* batch);

/* Decoders. On success *out is a new root owned by the caller (free it with
 * qelm_s7_value_free); on failure *out is null, nothing stays allocated and
 * the cursor is left where the failure happened. */
uint8_t qelm_s7_value_decode(qelm_s7_buf* buf, qelm_s7_value** out);
uint8_t qelm_s7_value_decode_nested(qelm_s7_buf* buf, qelm_s7_value** out, uint32_t depth);
/* qelm_s7_value_decode with a scalar's or byte string's record and bytes
 * taken from batch while it has room. */
uint8_t qelm_s7_value_decode_batched(qelm_s7_buf* buf, qelm_s7_value_batch* batch, qelm_s7_value** out);
/* Payload of one single value of the given type (arrays pass flags 0). */
uint8_t qelm_s7_value_decode_scalar(qelm_s7_buf* buf, uint8_t flags, uint8_t type, qelm_s7_value** out,
                                    uint32_t depth);
/* Blob payload; the header after a root id above 1 is read only when
 * with_header (single values and plain-array elements). */
uint8_t qelm_s7_value_decode_blob(qelm_s7_buf* buf, qelm_s7_value** out, bool with_header);
/* Struct payload from the struct id on, plain or packed by the id. */
uint8_t qelm_s7_value_decode_struct(qelm_s7_buf* buf, qelm_s7_value** out, uint32_t depth);

/* Exact number of bytes qelm_s7_value_encode writes; 0 when the value is null
 * or cannot be encoded (then the encoder answers 1). */
uint32_t qelm_s7_value_encoded_size(const qelm_s7_value* value);
/* Payload size of a single value that is not Null, an array or a struct;
 * 0 for those and for anything its getter refuses. */
uint32_t qelm_s7_value_scalar_size(const qelm_s7_value* value);

/* Encoders only read the value and never allocate. On failure the cursor
 * has advanced past what was written; discard the body. */
uint8_t qelm_s7_value_encode(qelm_s7_buf* buf, const qelm_s7_value* value);
uint8_t qelm_s7_value_encode_scalar(qelm_s7_buf* buf, const qelm_s7_value* value);
uint8_t qelm_s7_value_encode_array_element(qelm_s7_buf* buf, uint8_t array_type, const qelm_s7_value* element);
uint8_t qelm_s7_value_encode_struct(qelm_s7_buf* buf, const qelm_s7_value* value);

#ifdef __cplusplus
}

namespace qelm_s7 {

// The open budget for as long as the scope lasts: the outermost one's, or a
// fresh one when none is open.
class DecodeBudgetScope {
public:
    DecodeBudgetScope() { qelm_s7_decode_budget_open(); }
    ~DecodeBudgetScope() { qelm_s7_decode_budget_close(); }
    DecodeBudgetScope(const DecodeBudgetScope&) = delete;
    DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;
};

}  // namespace qelm_s7
#endif

#endif
