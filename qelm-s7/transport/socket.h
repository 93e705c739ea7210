// The socket holder: one TCP socket with a connect bounded by a time-out and
// exact-count sends and receives, each preceded by a wait of its own.
#ifndef QELM_S7_SOCKET_H
#define QELM_S7_SOCKET_H

#include "core/status.h"
#include "transport/os_socket.h"
#include "transport/socket_stop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes read from the socket ahead of what a caller asked for: one receive
 * takes whatever has arrived, up to this much, instead of one per piece. */
#define QELM_S7_SOCKET_READ_AHEAD 65536u

/* Results are the QELM_S7_SOCK_* codes of status.h. */
/* Longest a receive waits for more of a long answer that is streaming in,
 * so that it wakes once per read-ahead buffer rather than once per TPDU; an
 * answer is long once this many bytes of it came since the last send. */
#define QELM_S7_SOCKET_GATHER_MS 2u
#define QELM_S7_SOCKET_GATHER_AFTER 16384u

typedef struct qelm_s7_socket {
    qelm_s7_os_socket handle; /* QELM_S7_OS_NO_SOCKET whenever none is open */
    /* Null, or where another thread may stop the connection: every socket the
     * holder opens is published there, and once it is raised the holder sends
     * nothing and every call ends at once with 5 (closed). Not owned. */
    qelm_s7_socket_stop* stop;
    uint8_t sent_last;        /* the last call sent: the answer cannot be there yet */
    uint8_t streaming;        /* the last receive brought bytes: more of the answer is on its way */
    uint8_t gathering;        /* waits end only once a read-ahead buffer's worth has arrived */
    uint32_t since_send;      /* bytes received since the last send (stops counting at the threshold) */
    uint32_t ahead_start;     /* read-ahead bytes not yet handed out: */
    uint32_t ahead_end;       /* ahead[ahead_start .. ahead_end) */
    uint8_t ahead[QELM_S7_SOCKET_READ_AHEAD];
} qelm_s7_socket;

/* A holder without a socket and without a stop; null when memory runs out. */
qelm_s7_socket* qelm_s7_socket_new(void);
/* Closes the socket if one is open and frees the holder; null is harmless. */
void qelm_s7_socket_free(qelm_s7_socket* holder);

/* 0 when s is ready to receive (or to send when for_write), 4 when the
 * time-out ran out first, 6 when the wait failed. */
uint8_t qelm_s7_socket_wait(qelm_s7_os_socket s, int for_write, uint32_t timeout_ms);

/* Closes any socket the holder has, resolves host and tries each address in
 * turn, all of them together bounded by timeout_ms. 0 connected (Nagle's algorithm
 * off); 1 null holder or host, or port 0; 2 resolution failed; 5 stopped;
 * otherwise the outcome of the last address that got as far as waiting:
 * 3 refused, 4 timed out, 6 socket error (3 when none got that far). The
 * resolution itself cannot be stopped; the addresses after it can. */
uint8_t qelm_s7_socket_connect(qelm_s7_socket* holder, const char* host, uint16_t port, uint32_t timeout_ms);

/* Whether the holder's connection has ended: no socket, a stop raised, or a
 * peer that closed or reset it. Reads and sends nothing. 1 ended, 0 open. */
int qelm_s7_socket_hung_up(const qelm_s7_socket* holder);

/* Receives exactly n bytes into buf within timeout_ms in all, however the
 * bytes trickle in. Bytes already read ahead come first; the socket is only
 * waited for when a receive finds nothing, or first when the last call sent
 * (a request's answer is never there at once). When a receive that brought
 * bytes of a long answer (QELM_S7_SOCKET_GATHER_AFTER bytes since the last
 * send) is followed by one that finds none, the answer is streaming in: the
 * wait then gathers, ending once QELM_S7_SOCKET_READ_AHEAD bytes are there
 * or after QELM_S7_SOCKET_GATHER_MS, whichever is first. *received (when
 * given) ends holding the bytes that arrived in this
 * call, also on failure, so a caller can resume after a time-out. The
 * deadline is looked at before every receive: bytes that never stop coming
 * end the call at its time-out as silence does. 0 done (n = 0 at once); 1
 * null holder or buf; 4 timed out; 5 no socket, stopped, or the peer closed
 * or reset the connection; 6 socket error. */
uint8_t qelm_s7_socket_recv_all(qelm_s7_socket* holder, uint8_t* buf, uint32_t n, uint32_t* received,
                                uint32_t timeout_ms);

/* Sends all n bytes within timeout_ms in all. *sent (when
 * given) ends holding the bytes that went out in this call, also on failure:
 * a time-out after some of them left the stream mid-message. 0 done; 1 null
 * holder or data; 4 timed out; 5 no socket (also for n = 0), stopped, nothing
 * could be sent, or the peer closed or reset the connection; 6 socket error. */
uint8_t qelm_s7_socket_send_all(qelm_s7_socket* holder, const uint8_t* data, uint32_t n, uint32_t* sent,
                                uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
