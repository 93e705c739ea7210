// GetMultiVariables and SetMultiVariables: request bodies, request cycles and
// the decoding and checking of their replies.
#ifndef QELM_S7_VARIABLES_H
#define QELM_S7_VARIABLES_H

#include <stdbool.h>

#include "codec/buf.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The variables to read, in request order: item number i + 1 is items[i].
 * Owned by the caller. */
typedef struct qelm_s7_address_list {
    const qelm_s7_item_address* const* items;
    uint32_t count;
} qelm_s7_address_list;

/* A decoded GetMultiVariables reply. Every array, and every value, belongs
 * to the record until qelm_s7_get_multi_variables_response_free. */
typedef struct qelm_s7_get_multi_variables_response {
    uint64_t return_value;
    uint8_t transport_flags;
    uint32_t integrity_id;
    uint64_t* error_codes;
    uint32_t* error_item_numbers;
    uint32_t error_count;
    qelm_s7_value** values;
    uint32_t* value_item_numbers;
    uint32_t value_count;
    /* Private bookkeeping. */
    uint32_t error_capacity;
    uint32_t value_capacity;
} qelm_s7_get_multi_variables_response;

/* Values to write: with object_id 0 item i is addresses[i], otherwise the
 * attribute attribute_ids[i] of that object. Owned by the caller. */
typedef struct qelm_s7_set_multi_variables_request {
    uint32_t object_id;
    const qelm_s7_item_address* const* addresses;
    const uint32_t* attribute_ids;
    const qelm_s7_value* const* values;
    uint32_t count;
} qelm_s7_set_multi_variables_request;

typedef struct qelm_s7_set_multi_variables_response {
    uint64_t return_value;
    uint8_t transport_flags;
    uint32_t integrity_id;
    uint64_t* error_codes;
    uint32_t* error_item_numbers;
    uint32_t error_count;
    uint32_t error_capacity; /* private */
} qelm_s7_set_multi_variables_response;

/* Request bodies, allocated at their exact size; the caller frees *body with
 * qelm_s7_free. With integrity the id is drawn from the session's counter
 * before anything can fail, so the counter advances even when encoding then
 * fails. 0; 1 null argument, no items or a null item; 2 out of memory; 10 a
 * value or an address that cannot be encoded. */
qelm_s7_status qelm_s7_get_multi_variables_encode(qelm_s7_session* session, const qelm_s7_address_list* list,
                                                  bool with_integrity, uint8_t** body, uint32_t* body_length);
qelm_s7_status qelm_s7_set_multi_variables_encode(qelm_s7_session* session,
                                                  const qelm_s7_set_multi_variables_request* request,
                                                  bool with_integrity, uint8_t** body, uint32_t* body_length);

/* Request cycles. Every argument is checked before anything is sent (1).
 * On 0 the caller owns *response and frees it with its free function; on
 * failure the response owns nothing. 2 out of memory, 5 a malformed or
 * unexpected reply (GetMultiVariables: also one that fails the item check),
 * 10 a body that cannot be encoded; the exchange's statuses pass unchanged.
 * A non-zero return value of the PLC is the caller's to judge. */
qelm_s7_status qelm_s7_get_multi_variables(qelm_s7_session* session, const qelm_s7_address_list* list,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_get_multi_variables_response* response);
qelm_s7_status qelm_s7_set_multi_variables(qelm_s7_session* session,
                                           const qelm_s7_set_multi_variables_request* request,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_set_multi_variables_response* response);

/* Reply decoders over the body after the response header, for a request of
 * item_count items: at most item_count answers are accepted. The response is
 * zeroed first and left owning nothing on failure. 1 null argument, 2 out of
 * memory, 5 malformed. */
qelm_s7_status qelm_s7_get_multi_variables_decode_response(qelm_s7_buf* buf, uint32_t item_count,
                                                           qelm_s7_get_multi_variables_response* response);
qelm_s7_status qelm_s7_set_multi_variables_decode_response(qelm_s7_buf* buf, uint32_t item_count,
                                                           qelm_s7_set_multi_variables_response* response);

/* With return value 0 every item must be answered once; an item number
 * answered twice is refused in any case (5); 2 out of memory. When every item
 * came back as a value, the values are put into request order in place. */
qelm_s7_status qelm_s7_get_multi_variables_check_items(qelm_s7_get_multi_variables_response* response,
                                                       uint32_t item_count);

/* Release everything and zero the record; null is harmless. */
void qelm_s7_get_multi_variables_response_free(qelm_s7_get_multi_variables_response* response);
void qelm_s7_set_multi_variables_response_free(qelm_s7_set_multi_variables_response* response);

/* Shared by both decoders: the error list up to its 0 terminator, at most
 * limit entries and item numbers up to max_item_number; the arrays grow by
 * doubling from 8. The caller frees them on failure too. */
qelm_s7_status qelm_s7_error_list_decode(qelm_s7_buf* buf, uint32_t limit, uint32_t max_item_number,
                                         uint64_t** codes, uint32_t** item_numbers, uint32_t* count,
                                         uint32_t* capacity);
/* The address part both variable requests share: the total of address
 * fields as VLQ, then every address. size returns its byte length and stores
 * the field total. */
uint64_t qelm_s7_address_list_size(const qelm_s7_item_address* const* items, uint32_t count, uint64_t* fields);
bool qelm_s7_address_list_write(qelm_s7_buf* buf, const qelm_s7_item_address* const* items, uint32_t count,
                                uint64_t fields);

#ifdef __cplusplus
}
#endif

#endif
