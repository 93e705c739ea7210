// CreateObject, GetVarSubStreamed and Explore: request bodies, request
// cycles and reply decoders.
#ifndef QELM_S7_OBJECT_REQUESTS_H
#define QELM_S7_OBJECT_REQUESTS_H

#include <stdbool.h>

#include "codec/buf.h"
#include "codec/object.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by the caller and only read. */
typedef struct qelm_s7_create_object_request {
    uint32_t request_id;
    const qelm_s7_value* value;   /* sent before the object */
    const qelm_s7_object* object; /* the object to create */
    uint8_t transport_flags;      /* 0 means 0x36 */
} qelm_s7_create_object_request;

typedef struct qelm_s7_create_object_response {
    uint8_t transport_flags;
    uint64_t return_value;
    uint32_t* object_ids; /* owned; null when there are none */
    uint32_t object_id_count;
    qelm_s7_object* object; /* owned; null when the reply carries none */
} qelm_s7_create_object_response;

/* One attribute of one object. */
typedef struct qelm_s7_attribute_address {
    uint32_t object_id;
    uint32_t attribute_id;
} qelm_s7_attribute_address;

typedef struct qelm_s7_get_var_substreamed_response {
    uint64_t return_value;
    uint32_t integrity_id;
    uint8_t transport_flags;
    qelm_s7_value* value; /* owned */
} qelm_s7_get_var_substreamed_response;

/* Owned by the caller and only read. */
typedef struct qelm_s7_explore_request {
    uint32_t explore_id;
    uint32_t request_id;
    uint8_t children_recursive;
    uint8_t parents;
    uint32_t attribute_count;
    const uint32_t* attribute_ids; /* may be null only when the count is 0 */
    const qelm_s7_value* filter;   /* optional */
} qelm_s7_explore_request;

typedef struct qelm_s7_explore_response {
    uint64_t return_value;
    uint8_t transport_flags;
    uint32_t integrity_id;
    uint32_t explore_id;
    uint32_t object_count;
    qelm_s7_object** objects; /* owned, each a tree */
    uint32_t object_capacity; /* private */
} qelm_s7_explore_response;

/* Request bodies at their exact size; the caller frees *body with
 * qelm_s7_free. With integrity the id is drawn before anything can fail.
 * 0; 1 null argument; 2 out of memory; 10 a value or object that cannot be
 * encoded. */
qelm_s7_status qelm_s7_create_object_encode(qelm_s7_session* session, const qelm_s7_create_object_request* request,
                                            bool with_integrity, uint8_t** body, uint32_t* body_length);
qelm_s7_status qelm_s7_get_var_substreamed_encode(qelm_s7_session* session,
                                                  const qelm_s7_attribute_address* address, bool with_integrity,
                                                  uint8_t** body, uint32_t* body_length);
qelm_s7_status qelm_s7_explore_encode(qelm_s7_session* session, const qelm_s7_explore_request* request,
                                      bool with_integrity, uint8_t** body, uint32_t* body_length);

/* Request cycles. Every argument is checked before anything is sent (1). On
 * 0 the caller frees *response with its free function; on failure it owns
 * nothing. 2 out of memory, 5 a malformed or unexpected reply, 10 a body that
 * cannot be encoded or (CreateObject) a malformed id list; the exchange's
 * statuses pass unchanged. Return values are the caller's to judge. */
qelm_s7_status qelm_s7_create_object(qelm_s7_session* session, const qelm_s7_create_object_request* request,
                                     uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                     qelm_s7_create_object_response* response);
qelm_s7_status qelm_s7_get_var_substreamed(qelm_s7_session* session, const qelm_s7_attribute_address* address,
                                           uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                                           qelm_s7_get_var_substreamed_response* response);
qelm_s7_status qelm_s7_explore(qelm_s7_session* session, const qelm_s7_explore_request* request,
                               uint8_t protocol_version, bool with_integrity, uint32_t timeout_ms,
                               qelm_s7_explore_response* response);

/* Reply decoders over the body after the response header. The response is
 * zeroed first and owns nothing after a failure. 1 null argument, 2 out of
 * memory, 5 malformed, 10 (CreateObject) a missing or over-large object id. */
qelm_s7_status qelm_s7_create_object_decode_response(qelm_s7_buf* buf, qelm_s7_create_object_response* response);
qelm_s7_status qelm_s7_get_var_substreamed_decode_response(qelm_s7_buf* buf,
                                                           qelm_s7_get_var_substreamed_response* response);
qelm_s7_status qelm_s7_explore_decode_response(qelm_s7_buf* buf, qelm_s7_explore_response* response);

/* Release everything and zero the record; null is harmless. */
void qelm_s7_create_object_response_free(qelm_s7_create_object_response* response);
void qelm_s7_get_var_substreamed_response_free(qelm_s7_get_var_substreamed_response* response);
void qelm_s7_explore_response_free(qelm_s7_explore_response* response);

#ifdef __cplusplus
}
#endif

#endif
