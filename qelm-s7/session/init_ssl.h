// InitSsl: the one S7CommPlus message exchanged in clear over ISO-on-TCP,
// before the TLS handshake.
#ifndef QELM_S7_INIT_SSL_H
#define QELM_S7_INIT_SSL_H

#include "qelm_s7.h"
#include "transport/cotp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QELM_S7_INIT_SSL_REQUEST_SIZE 26u
/* A refusal sets bit 62 of the return value, whose VLQ alone takes nine
 * bytes; replies of up to this many bytes are read. */
#define QELM_S7_INIT_SSL_REPLY_MAX 64u
#define QELM_S7_INIT_SSL_REFUSED_BIT (UINT64_C(1) << 62)

extern const uint8_t qelm_s7_init_ssl_request[QELM_S7_INIT_SSL_REQUEST_SIZE];

typedef struct qelm_s7_init_ssl_result {
    uint64_t return_value;
    uint8_t error; /* 1 when the PLC refused: bit 62 of the return value */
} qelm_s7_init_ssl_result;

/* Sends the request and reads the reply. Results are ISO-on-TCP codes: 0
 * with *out filled (a refusal too); a failed send gives its code; a reply
 * that is missing (a time-out included), longer than
 * QELM_S7_INIT_SSL_REPLY_MAX or malformed gives QELM_S7_COTP_PROTOCOL_ERROR. */
uint8_t qelm_s7_init_ssl(qelm_s7_cotp* transport, uint32_t timeout_ms, qelm_s7_init_ssl_result* out);

/* Reads one reply payload: 0, or QELM_S7_COTP_PROTOCOL_ERROR when it is
 * shorter than 11 bytes or longer than the maximum, is not a version-1
 * frame, or does not hold an InitSsl response with its return value. */
uint8_t qelm_s7_init_ssl_decode_reply(const uint8_t* payload, uint32_t length, qelm_s7_init_ssl_result* out);

#ifdef __cplusplus
}
#endif

#endif
