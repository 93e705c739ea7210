// Session set-up right after the TLS handshake: create the server session
// object, take the session id and the PLC's identification text, echo the
// session-version attribute and check the protection level.
#ifndef QELM_S7_SETUP_H
#define QELM_S7_SETUP_H

#include "codec/object.h"
#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Protection levels from this one on deny access. */
#define QELM_S7_PROTECTION_DENIED 4u

/* The server-session object the set-up asks the PLC to create; null when
 * memory runs out. */
qelm_s7_object* qelm_s7_server_session_object_new(void);

/* 0; 11 the PLC refused a step or answered without what it needs; 12 access
 * denied; a request's status unchanged otherwise. info (capacity bytes,
 * NUL-terminated) receives the identification text once the reply holds the
 * session-version attribute; it may be null. */
qelm_s7_status qelm_s7_session_setup(qelm_s7_session* session, uint32_t timeout_ms, char* info,
                                     uint32_t info_capacity);

#ifdef __cplusplus
}
#endif

#endif
