// The operating system's TCP calls, one thin function each, so that the
// socket layer above keeps its logic portable and a port swaps this file.
#ifndef QELM_S7_OS_SOCKET_H
#define QELM_S7_OS_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A socket handle; all bits set means "no socket". */
typedef uintptr_t qelm_s7_os_socket;
#define QELM_S7_OS_NO_SOCKET ((qelm_s7_os_socket)-1)

/* One resolved address; the list is walked with _next and freed as a whole. */
typedef struct qelm_s7_os_address qelm_s7_os_address;

/* Resolves host and port for TCP (any family). 0 and *list set on success. */
int qelm_s7_os_resolve(const char* host, uint16_t port, qelm_s7_os_address** list);
const qelm_s7_os_address* qelm_s7_os_address_next(const qelm_s7_os_address* address);
void qelm_s7_os_address_free(qelm_s7_os_address* list);

/* Outcomes of starting a connect. */
enum {
    QELM_S7_OS_CONNECTED = 0,   /* *out holds a connected socket */
    QELM_S7_OS_CONNECTING = 1,  /* *out holds a socket whose connect is under way */
    QELM_S7_OS_SKIP = 2         /* this address failed; nothing is left open */
};

/* Opens a non-blocking, close-on-exec socket for the address and starts the
 * connect. */
int qelm_s7_os_connect_start(const qelm_s7_os_address* address, qelm_s7_os_socket* out);

/* After the socket reported writable: 0 when the connect succeeded. */
int qelm_s7_os_connect_error(qelm_s7_os_socket s);

/* Disables Nagle's algorithm; 0 on success. */
int qelm_s7_os_set_nodelay(qelm_s7_os_socket s);

/* Makes a wait for reading (qelm_s7_os_wait) end only once at least bytes
 * have arrived, the peer closed or an error is pending; 1 restores the
 * default. A receive still takes whatever is there. 0 on success. */
int qelm_s7_os_set_receive_low_water(qelm_s7_os_socket s, uint32_t bytes);

void qelm_s7_os_close(qelm_s7_os_socket s);

/* Ends both directions of s without closing it: every wait on s wakes, a
 * receive finds the end of the stream and a send fails. Safe while another
 * thread waits on s; the descriptor stays valid until qelm_s7_os_close. */
void qelm_s7_os_shutdown(qelm_s7_os_socket s);

/* Whether the peer has closed or reset the connection of s, or an error is
 * pending on it, looked up at once without waiting and without taking any of
 * the bytes that may still be waiting to be received. 1 yes, 0 no. */
int qelm_s7_os_hung_up(qelm_s7_os_socket s);

/* Waits until s is readable (or writable when for_write) for at most
 * timeout_ms, signals restarting the wait with the time left. Socket codes:
 * 0 ready, 4 timed out, 6 the wait failed. */
uint8_t qelm_s7_os_wait(qelm_s7_os_socket s, int for_write, uint32_t timeout_ms);

/* Results of one send or receive below 0. */
enum {
    QELM_S7_OS_WOULD_BLOCK = -1,
    QELM_S7_OS_FAILED = -2
};

/* One non-blocking send (never raising SIGPIPE) or receive: the byte count,
 * 0 when the peer has closed or reset the connection (a send after its close
 * included), or one of the codes above. */
long qelm_s7_os_send(qelm_s7_os_socket s, const uint8_t* data, size_t n);
long qelm_s7_os_recv(qelm_s7_os_socket s, uint8_t* buf, size_t n);

#ifdef __cplusplus
}
#endif

#endif
