// The TLS 1.3 client channel over ISO-on-TCP: every TLS record travels in one
// data TPDU of its own, both ways.
#ifndef QELM_S7_TLS_H
#define QELM_S7_TLS_H

#include <stddef.h>

#include "transport/cotp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest data TPDU payload the channel accepts from the peer. */
#define QELM_S7_TLS_RECEIVE_BUFFER 32768u

/* Results are the QELM_S7_TLS_* codes of status.h: 0 success, 1 invalid
 * argument, 2 timed out (a read can be called again and resumes where it
 * stopped: a partly received record is kept; a send that timed out ends the
 * channel, see qelm_s7_tls_write), 3 the peer closed the connection (with a
 * close-notify or without), 5 TLS failure (a TLS error or alert, a failed
 * transport, or a handshake not done). */
typedef struct qelm_s7_tls_channel qelm_s7_tls_channel;

/* Set-up: TLS 1.3 only, TLS_AES_128_GCM_SHA256 and TLS_AES_256_GCM_SHA384
 * only, the peer's certificate not checked (PLCs present self-signed ones),
 * no server name, no client certificate. The channel uses transport without
 * owning it; with null it makes and owns a transport (and so a holder) of its
 * own. Null when memory runs out or the TLS library refuses a setting. */
qelm_s7_tls_channel* qelm_s7_tls_new(qelm_s7_cotp* transport);
/* Releases the channel (and its own transport); sends nothing. Null is harmless. */
void qelm_s7_tls_free(qelm_s7_tls_channel* channel);

/* Runs the client handshake within timeout_ms in all, whatever the peer
 * sends meanwhile (empty TPDUs included). Reads and writes are bounded the
 * same way: the clock is looked at before every read from the transport, so
 * a peer whose bytes are always there cannot hold a call past its time-out. */
uint8_t qelm_s7_tls_handshake(qelm_s7_tls_channel* channel, uint32_t timeout_ms);

/* Reads at least one byte of application data, at most capacity; *received
 * is set to the count (0 on failure). 1 for a null argument or capacity 0. */
uint8_t qelm_s7_tls_read(qelm_s7_tls_channel* channel, uint8_t* dst, uint32_t capacity, uint32_t* received,
                         uint32_t timeout_ms);

/* Writes all length bytes; 3 when the peer has closed or reset the
 * connection. When a send times out (2) or fails, the byte stream is beyond
 * repair: a record that did not go out whole is held back or cut, and any
 * bytes sent behind it would be read as its rest. Every later read, write or
 * handshake gives 5 until the channel is freed, and nothing more is sent.
 * The same holds for a handshake whose send times out. */
uint8_t qelm_s7_tls_write(qelm_s7_tls_channel* channel, const uint8_t* src, uint32_t length, uint32_t timeout_ms);

/* The channel's transport callbacks. Results: a byte count (0 from receive:
 * the peer closed), or one of these. */
enum {
    QELM_S7_TLS_BIO_WANT_READ = -1, /* nothing to read now: try again */
    QELM_S7_TLS_BIO_FAILED = -3
};

/* Takes outgoing TLS bytes, cut into records at their headers, and sends each
 * complete record as one data TPDU; an incomplete record waits for its rest.
 * Returns length, or fails for good: a record that cannot go out in time
 * breaks the channel as a failed send does. */
int qelm_s7_tls_bio_send(void* channel, const unsigned char* buf, size_t length);
/* Hands out bytes of the last data TPDU received, receiving the next one when
 * it is used up. */
int qelm_s7_tls_bio_recv(void* channel, unsigned char* buf, size_t length);

#ifdef __cplusplus
}
#endif

#endif
