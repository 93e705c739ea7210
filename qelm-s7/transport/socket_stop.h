// The one part of a connection another thread may reach: a flag that says the
// connection was stopped, and the socket to shut down so that a wait on it
// wakes. Lock-free: one atomic word holds the flag, the published socket and
// the hand-over of its close, so the stopping thread never shuts down a
// descriptor that the owner has closed (and an open elsewhere has reused).
#ifndef QELM_S7_SOCKET_STOP_H
#define QELM_S7_SOCKET_STOP_H

#include <atomic>

#include "transport/os_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled it is clear, with no socket published. The socket is kept as
 * its descriptor plus 1 in the low 32 bits (POSIX descriptors fit). */
typedef struct qelm_s7_socket_stop {
    std::atomic<uint64_t> word;
} qelm_s7_socket_stop;

/* Any thread: marks the connection stopped and shuts down (never closes) the
 * published socket, both directions, so that every wait on it wakes. */
void qelm_s7_socket_stop_raise(qelm_s7_socket_stop* stop);
/* Any thread: whether it was raised since the last clear. */
int qelm_s7_socket_stop_raised(const qelm_s7_socket_stop* stop);

/* The owner, before a new connection: forgets a stop raised before. */
void qelm_s7_socket_stop_clear(qelm_s7_socket_stop* stop);
/* The owner: makes s the socket a raise shuts down. 0 published; 1 the stop
 * was raised already, nothing is published and s is the caller's to close. */
int qelm_s7_socket_stop_publish(qelm_s7_socket_stop* stop, qelm_s7_os_socket s);
/* The owner, in place of closing the published s: takes it back and closes
 * it, or, while a raise is shutting it down, leaves the close to that raise. */
void qelm_s7_socket_stop_retire(qelm_s7_socket_stop* stop, qelm_s7_os_socket s);

#ifdef __cplusplus
}
#endif

#endif
