// The PLC's limits of variables per read and per write request, read once
// after the session set-up.
#ifndef QELM_S7_PLC_LIMITS_H
#define QELM_S7_PLC_LIMITS_H

#include "qelm_s7.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The limits a PLC gets when it reports none that can be used. */
#define QELM_S7_DEFAULT_MAX_VARS 16

/* One GetMultiVariables of both limits. 0 with *max_read and *max_write set
 * (a limit the PLC reports as 0 or less, or not as a DInt, becomes
 * QELM_S7_DEFAULT_MAX_VARS); 11 a non-zero return value or an error item;
 * the request's status otherwise (outputs untouched). */
qelm_s7_status qelm_s7_read_limits(qelm_s7_session* session, uint32_t timeout_ms, int32_t* max_read,
                                   int32_t* max_write);

#ifdef __cplusplus
}
#endif

#endif
