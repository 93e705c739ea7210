// The connection record behind the public client entries: the layer stack it
// owns, the connection's state and limits, and the type-information cache.
#ifndef QELM_S7_CLIENT_H
#define QELM_S7_CLIENT_H

#include <atomic>

#include "browse/type_info_cache.h"
#include "qelm_s7.h"
#include "session/plc_limits.h"
#include "session/session.h"
#include "transport/cotp.h"
#include "transport/socket.h"
#include "transport/tls.h"

#define QELM_S7_INFO_CAPACITY 256u

enum {
    QELM_S7_STATE_IDLE = 0,
    QELM_S7_STATE_CONNECTING = 1,
    QELM_S7_STATE_CONNECTED = 2,
    QELM_S7_STATE_DISCONNECTING = 3
};

/* Each layer is made over the one below it and does not own it: the record
 * owns all four and frees each itself. */
struct qelm_s7_client {
    qelm_s7_socket* socket;
    qelm_s7_cotp* transport;
    qelm_s7_tls_channel* channel;
    qelm_s7_session* session;
    char* host; /* copy of the connected host; null while idle */
    uint16_t port;
    std::atomic<uint8_t> state; /* changed only by exchange */
    int32_t max_read;
    int32_t max_write;
    uint32_t timeout_ms;
    uint8_t peer_closed; /* a request found the connection closed by the PLC */
    /* The only field another thread touches (qelm_s7_interrupt); the socket
     * holder publishes its sockets here. */
    qelm_s7_socket_stop stop;
    char info[QELM_S7_INFO_CAPACITY];
    qelm_s7_type_info_cache cache;
};

#endif
