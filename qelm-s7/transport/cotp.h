// ISO-on-TCP: TPKT framing (RFC 1006) carrying COTP class 0 TPDUs (ISO 8073)
// over the socket holder. One payload is one data TPDU, both ways.
#ifndef QELM_S7_COTP_H
#define QELM_S7_COTP_H

#include "transport/socket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest TPKT frame, header included. */
#define QELM_S7_TPKT_MAX 65535u
/* TPKT header (4) plus the data TPDU header 02 F0 80 (3). */
#define QELM_S7_COTP_DATA_HEADER 7u
/* The connection request is exactly this long. */
#define QELM_S7_COTP_REQUEST_SIZE 36u

/* Results are the QELM_S7_COTP_* codes of status.h. */
typedef struct qelm_s7_cotp {
    qelm_s7_socket* holder;
    uint8_t owns_holder;                /* 1: made by qelm_s7_cotp_new and freed with it */
    uint8_t frame[QELM_S7_TPKT_MAX];    /* the frame being received, TPKT header first */
    uint32_t buffered;                  /* bytes of that frame received; kept across a time-out */
    uint8_t send_cut;                   /* the last send ran out of time after part of its frame went out */
} qelm_s7_cotp;

/* The fixed connection request: called TSAP "SIMATIC-ROOT-HMI". */
extern const uint8_t qelm_s7_cotp_request[QELM_S7_COTP_REQUEST_SIZE];

/* A transport over holder, which it does not own; with null it makes a holder
 * of its own and frees it with the transport. Null when memory runs out. */
qelm_s7_cotp* qelm_s7_cotp_new(qelm_s7_socket* holder);
/* Frees the transport (and its own holder); null is harmless. */
void qelm_s7_cotp_free(qelm_s7_cotp* transport);

/* TCP connect, then connection request and confirm (judged by its TPDU
 * code alone), each of the two steps within timeout_ms. 0 connected; 1 bad argument; 2 resolution or TCP connect
 * failed; 3 timed out; 4 closed; 5 socket error; 6 a malformed frame or a
 * data TPDU instead of the confirm; 7 a data TPDU of more than 68 bytes. */
uint8_t qelm_s7_cotp_connect(qelm_s7_cotp* transport, const char* host, uint16_t port, uint32_t timeout_ms);

/* Sends payload as one data TPDU. 0 sent; 1 bad argument; 3 timed out with
 * nothing of the frame sent; 4 no socket; 5 socket error, no memory for the
 * frame, or a time-out after part of the frame went out (the byte stream
 * then ends mid-frame and cannot carry another frame; send_cut tells this
 * one apart); 7 the payload is over 65528 bytes. */
uint8_t qelm_s7_cotp_send(qelm_s7_cotp* transport, const uint8_t* payload, uint32_t length, uint32_t timeout_ms);

/* Receives one frame within timeout_ms in all; *length is the payload length on success, 0 otherwise.
 * 0 a data TPDU was copied to dst; 1 bad argument; 3 timed out (the partial
 * frame is kept and the next call completes it); 4 closed; 5 socket error;
 * 6 a bad TPKT header or an unexpected TPDU (dropped); 7 the payload is over
 * capacity (the frame is kept: a later call with room gets it); 8 a
 * connection confirm. */
uint8_t qelm_s7_cotp_receive(qelm_s7_cotp* transport, uint8_t* dst, uint32_t capacity, uint32_t* length,
                             uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
