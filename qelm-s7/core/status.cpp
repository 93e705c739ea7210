/*
 * Translates codes one layer at a time: socket codes into COTP codes, then COTP and TLS codes into
 * public statuses. Any code without an arm falls to the default arm, so every input maps to a
 * defined result.
 */
#include "core/status.h"

extern "C" {

uint8_t qelm_s7_cotp_status_from_socket(uint8_t socket_code) {
    switch (socket_code) {
    case QELM_S7_SOCK_OK: return QELM_S7_COTP_OK;
    case QELM_S7_SOCK_INVALID_ARGUMENT: return QELM_S7_COTP_INVALID_ARGUMENT;
    case QELM_S7_SOCK_RESOLVE_FAILED:
    // Both failures reach the caller as 3.
    case QELM_S7_SOCK_CONNECT_FAILED: return QELM_S7_COTP_CONNECT_FAILED;
    case QELM_S7_SOCK_TIMEOUT: return QELM_S7_COTP_TIMEOUT;
    case QELM_S7_SOCK_CLOSED: return QELM_S7_COTP_CLOSED;
    // SOCK_ERROR, and any unlisted code, becomes COTP_SOCKET_ERROR, which qelm_s7_status_from_cotp
    // in turn makes 7.
    default: return QELM_S7_COTP_SOCKET_ERROR;
    }
}

qelm_s7_status qelm_s7_status_from_cotp(uint8_t cotp_code) {
    switch (cotp_code) {
    case QELM_S7_COTP_OK: return QELM_S7_OK;
    case QELM_S7_COTP_INVALID_ARGUMENT: return QELM_S7_INVALID_ARGUMENT;
    case QELM_S7_COTP_CONNECT_FAILED: return QELM_S7_CONNECT_FAILED;
    case QELM_S7_COTP_TIMEOUT: return QELM_S7_TIMEOUT;
    case QELM_S7_COTP_PROTOCOL_ERROR: return QELM_S7_PROTOCOL_ERROR;
    // COTP_CLOSED, SOCKET_ERROR, TOO_LARGE and CONFIRM_RECEIVED have no arm here, and all of them
    // become 7.
    default: return QELM_S7_TRANSPORT_FAILED;
    }
}

qelm_s7_status qelm_s7_status_from_tls(uint8_t tls_code) {
    switch (tls_code) {
    case QELM_S7_TLS_OK: return QELM_S7_OK;
    case QELM_S7_TLS_INVALID_ARGUMENT: return QELM_S7_INVALID_ARGUMENT;
    case QELM_S7_TLS_TIMEOUT: return QELM_S7_TIMEOUT;
    // A PLC that closed the connection surfaces as 9, the status the request entries treat as a
    // closed connection.
    case QELM_S7_TLS_PEER_CLOSED: return QELM_S7_NOT_CONNECTED;
    case QELM_S7_TLS_FAILURE: return QELM_S7_TLS_FAILED;
    default: return QELM_S7_TRANSPORT_FAILED;
    }
}

}  // extern "C"
