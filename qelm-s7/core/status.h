// Codes of the inner layers and the pure translations between them.
#ifndef QELM_S7_STATUS_H
#define QELM_S7_STATUS_H

#include "qelm_s7.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Socket layer codes. */
enum {
    // These are never turned into public statuses directly; qelm_s7_cotp_status_from_socket first
    // maps them onto COTP codes.
    QELM_S7_SOCK_OK = 0,
    QELM_S7_SOCK_INVALID_ARGUMENT = 1,
    QELM_S7_SOCK_RESOLVE_FAILED = 2,
    QELM_S7_SOCK_CONNECT_FAILED = 3,
    QELM_S7_SOCK_TIMEOUT = 4,
    QELM_S7_SOCK_CLOSED = 5,
    // The catch-all for socket failures that have no code of their own.
    QELM_S7_SOCK_ERROR = 6
};

/* ISO-on-TCP transport codes. */
enum {
    QELM_S7_COTP_OK = 0,
    QELM_S7_COTP_INVALID_ARGUMENT = 1,
    QELM_S7_COTP_CONNECT_FAILED = 2,
    QELM_S7_COTP_TIMEOUT = 3,
    QELM_S7_COTP_CLOSED = 4,
    QELM_S7_COTP_SOCKET_ERROR = 5,
    QELM_S7_COTP_PROTOCOL_ERROR = 6,
    // Neither this code nor CONFIRM_RECEIVED has an arm in qelm_s7_status_from_cotp, so both reach
    // the caller as 7.
    QELM_S7_COTP_TOO_LARGE = 7,
    QELM_S7_COTP_CONFIRM_RECEIVED = 8
};

/* TLS channel codes. */
enum {
    // Only qelm_s7_status_from_tls maps these codes, and any value without a name here becomes 7
    // there.
    QELM_S7_TLS_OK = 0,
    QELM_S7_TLS_INVALID_ARGUMENT = 1,
    QELM_S7_TLS_TIMEOUT = 2,
    QELM_S7_TLS_PEER_CLOSED = 3,
    QELM_S7_TLS_FAILURE = 5
};

uint8_t qelm_s7_cotp_status_from_socket(uint8_t socket_code);
qelm_s7_status qelm_s7_status_from_cotp(uint8_t cotp_code);
qelm_s7_status qelm_s7_status_from_tls(uint8_t tls_code);

#ifdef __cplusplus
}
#endif

#endif
