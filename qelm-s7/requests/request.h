// The request cycle every S7CommPlus request shares: a body written into one
// allocation of its exact size, the exchange, the response header check and
// the reply decoder, with the body and the reply freed on every path.
#ifndef QELM_S7_REQUEST_H
#define QELM_S7_REQUEST_H

#include <stdbool.h>

#include "codec/buf.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The start every body encoder shares: clears *body and *body_length, gives
 * 1 when the session, an output or the request (valid_request false) is
 * missing, and otherwise draws the integrity id of function_code into
 * *integrity_id when with_integrity (before anything else can fail, so the
 * counter advances even when encoding then fails). */
qelm_s7_status qelm_s7_request_begin(qelm_s7_session* session, bool valid_request, uint8_t** body,
                                     uint32_t* body_length, bool with_integrity, uint16_t function_code,
                                     uint32_t* integrity_id);

/* Writes a body; false when a write fails. */
typedef bool (*qelm_s7_body_writer)(qelm_s7_buf* buf, const void* input);

/* Allocates exactly size bytes and lets write fill them. 2 when memory runs
 * out; 10 when size is 0 or beyond 32 bits, or the writer fails or does not
 * fill the body exactly (the body is then freed). On 0 the caller owns
 * *body. */
qelm_s7_status qelm_s7_request_body_build(uint64_t size, qelm_s7_body_writer write, const void* input,
                                          uint8_t** body, uint32_t* body_length);

/* Reads the reply body after the response header into context. */
typedef qelm_s7_status (*qelm_s7_reply_decoder)(qelm_s7_buf* buf, void* context);

/* Takes the body (freed whatever happens), exchanges it, checks the reply's
 * header and runs decode on the rest. A non-zero exchange status is returned
 * unchanged; an empty reply or one of another function code gives 5. */
qelm_s7_status qelm_s7_request_run(qelm_s7_session* session, uint16_t function_code, uint8_t protocol_version,
                                   uint8_t* body, uint32_t body_length, uint32_t timeout_ms,
                                   qelm_s7_reply_decoder decode, void* context);

/* What one kind of request brings to the cycle they all share. */
typedef struct qelm_s7_request_kind {
    uint16_t function_code;
    /* The kind's body encoder (the start of qelm_s7_request_begin, then the
     * body at its exact size). */
    qelm_s7_status (*encode)(qelm_s7_session* session, const void* request, bool with_integrity, uint8_t** body,
                             uint32_t* body_length);
    qelm_s7_reply_decoder decode;
} qelm_s7_request_kind;

/* The cycle of every request: clears the response (response_size bytes),
 * refuses (1) a null session or response or an invalid request before
 * anything is built or sent, encodes the body, exchanges it and decodes the
 * reply with decode_context. The response owns nothing after a failure. */
qelm_s7_status qelm_s7_request_cycle(const qelm_s7_request_kind* kind, qelm_s7_session* session,
                                     const void* request, bool valid_request, uint8_t protocol_version,
                                     bool with_integrity, uint32_t timeout_ms, void* response, size_t response_size,
                                     void* decode_context);

/* A wire codec result met inside a reply decoder as a client status: 0 stays
 * 0; a record that could not be built (1) or a list that could not grow (4)
 * is out of memory (2); anything else is a malformed reply (5). */
qelm_s7_status qelm_s7_status_from_reply_code(uint8_t wire_code);

/* The capacity an array that grows by doubling from initial takes when it
 * is full at capacity (at most UINT32_MAX). */
uint32_t qelm_s7_array_grown_capacity(uint32_t capacity, uint32_t initial);

/* Makes room for one more entry in an array that grows by doubling from
 * initial. false when memory runs out (the array is then unchanged). */
bool qelm_s7_array_reserve(void** array, uint32_t* capacity, uint32_t count, size_t element_size, uint32_t initial);

#ifdef __cplusplus
}

namespace qelm_s7 {

template <typename T>
bool reserveOne(T** array, uint32_t* capacity, uint32_t count, uint32_t initial) {
    void* data = *array;
    const bool ok = qelm_s7_array_reserve(&data, capacity, count, sizeof(T), initial);
    *array = static_cast<T*>(data);
    return ok;
}

}  // namespace qelm_s7
#endif

#endif
