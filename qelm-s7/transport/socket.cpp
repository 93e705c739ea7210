#include "transport/socket.h"

#include <cstring>

#include "core/alloc.h"
#include "core/clock.h"

namespace {

bool stopped(const qelm_s7_socket* holder) {
    return holder->stop != nullptr && qelm_s7_socket_stop_raised(holder->stop);
}

// Closes a socket the holder opened: a published one through its stop, which
// may be shutting it down on another thread at this very moment.
void closeSocket(const qelm_s7_socket* holder, qelm_s7_os_socket s) {
    if (s == QELM_S7_OS_NO_SOCKET) return;
    if (holder->stop != nullptr) {
        qelm_s7_socket_stop_retire(holder->stop, s);
    } else {
        qelm_s7_os_close(s);
    }
}

void closeHolder(qelm_s7_socket* holder) {
    closeSocket(holder, holder->handle);
    holder->handle = QELM_S7_OS_NO_SOCKET;
    holder->sent_last = 0;
    holder->streaming = 0;
    holder->gathering = 0;
    holder->since_send = 0;
    holder->ahead_start = 0;
    holder->ahead_end = 0;
}

// Hands out read-ahead bytes; returns how many.
uint32_t takeAhead(qelm_s7_socket* holder, uint8_t* dst, uint32_t n) {
    const uint32_t available = holder->ahead_end - holder->ahead_start;
    const uint32_t take = available < n ? available : n;
    if (take == 0) return 0;
    std::memcpy(dst, holder->ahead + holder->ahead_start, take);
    holder->ahead_start += take;
    if (holder->ahead_start == holder->ahead_end) holder->ahead_start = holder->ahead_end = 0;
    return take;
}

// One receive: large requests straight into the caller's buffer, small ones
// through the read-ahead buffer so that what else has arrived comes along.
// Returns the bytes handed to dst.
long receiveSome(qelm_s7_socket* holder, uint8_t* dst, uint32_t n) {
    const bool direct = n >= QELM_S7_SOCKET_READ_AHEAD;
    const long r = qelm_s7_os_recv(holder->handle, direct ? dst : holder->ahead, direct ? n : QELM_S7_SOCKET_READ_AHEAD);
    if (r <= 0) return r;
    holder->streaming = 1;
    const uint32_t count = static_cast<uint32_t>(r);
    holder->since_send = QELM_S7_SOCKET_GATHER_AFTER - holder->since_send > count ? holder->since_send + count
                                                                                  : QELM_S7_SOCKET_GATHER_AFTER;
    if (direct) return r;
    holder->ahead_start = 0;
    holder->ahead_end = count;
    return takeAhead(holder, dst, n);
}

// Waits until the socket has bytes to receive. A peer streaming a long
// answer sends TPDU after TPDU, each a little later than a receive takes the
// one before; waking for each would cost a wait and two receives per TPDU.
// So when a long answer is streaming, the wait gathers (ends at a read-ahead
// buffer's worth, the peer's close, or QELM_S7_SOCKET_GATHER_MS), and only
// when that brought nothing does it wait for the first byte again. Short
// answers (set-up replies, handshake flights, reads) never wait longer.
uint8_t awaitBytes(qelm_s7_socket* holder, uint64_t deadline) {
    const uint32_t left = qelm_s7_clock_left_ms(deadline);
    if (holder->streaming && holder->since_send >= QELM_S7_SOCKET_GATHER_AFTER) {
        holder->streaming = 0;
        if (!holder->gathering &&
            qelm_s7_os_set_receive_low_water(holder->handle, QELM_S7_SOCKET_READ_AHEAD) == 0)
            holder->gathering = 1;
        if (holder->gathering && left > QELM_S7_SOCKET_GATHER_MS) {
            const uint8_t code = qelm_s7_socket_wait(holder->handle, 0, QELM_S7_SOCKET_GATHER_MS);
            return code == QELM_S7_SOCK_TIMEOUT ? static_cast<uint8_t>(QELM_S7_SOCK_OK) : code;
        }
    }
    if (holder->gathering) {
        // An answer's first bytes, or the last few of one, are wanted at once.
        if (qelm_s7_os_set_receive_low_water(holder->handle, 1) != 0) return QELM_S7_SOCK_ERROR;
        holder->gathering = 0;
    }
    return qelm_s7_socket_wait(holder->handle, 0, left);
}

// What one address of the list came to.
struct Attempt {
    uint8_t code;      // 0: the holder has the connected socket
    bool reachedWait;  // the address got as far as waiting for the connect
    bool final;        // no further address is tried
};

Attempt connectOne(qelm_s7_socket* holder, const qelm_s7_os_address* address, uint64_t deadline) {
    qelm_s7_os_socket s = QELM_S7_OS_NO_SOCKET;
    const int started = qelm_s7_os_connect_start(address, &s);
    if (started == QELM_S7_OS_SKIP) return {QELM_S7_SOCK_CONNECT_FAILED, false, false};
    // Published before the wait, so that a stop wakes a connect still under way.
    if (holder->stop != nullptr && qelm_s7_socket_stop_publish(holder->stop, s) != 0) {
        qelm_s7_os_close(s);
        return {QELM_S7_SOCK_CLOSED, true, true};
    }
    if (started == QELM_S7_OS_CONNECTING) {
        const uint8_t waited = qelm_s7_socket_wait(s, 1, qelm_s7_clock_left_ms(deadline));
        if (stopped(holder)) {
            closeSocket(holder, s);
            return {QELM_S7_SOCK_CLOSED, true, true};
        }
        if (waited != QELM_S7_SOCK_OK || qelm_s7_os_connect_error(s) != 0) {
            closeSocket(holder, s);
            return {waited != QELM_S7_SOCK_OK ? waited : static_cast<uint8_t>(QELM_S7_SOCK_CONNECT_FAILED), true,
                    false};
        }
    }
    // Every connection gets TCP_NODELAY, also one that completed through the
    // wait (on Linux that is every one): with Nagle's algorithm on, the
    // handshake's back-to-back records would wait for the peer's ACK.
    if (qelm_s7_os_set_nodelay(s) != 0) {
        closeSocket(holder, s);
        return {QELM_S7_SOCK_ERROR, true, true};
    }
    holder->handle = s;
    return {QELM_S7_SOCK_OK, true, true};
}

}  // namespace

extern "C" {

qelm_s7_socket* qelm_s7_socket_new(void) {
    auto* holder = static_cast<qelm_s7_socket*>(qelm_s7_malloc(sizeof(qelm_s7_socket)));
    if (holder == nullptr) return nullptr;
    holder->handle = QELM_S7_OS_NO_SOCKET;
    holder->stop = nullptr;
    closeHolder(holder);
    return holder;
}

void qelm_s7_socket_free(qelm_s7_socket* holder) {
    if (holder == nullptr) return;
    closeHolder(holder);
    qelm_s7_free(holder);
}

int qelm_s7_socket_hung_up(const qelm_s7_socket* holder) {
    if (holder == nullptr || holder->handle == QELM_S7_OS_NO_SOCKET || stopped(holder)) return 1;
    return qelm_s7_os_hung_up(holder->handle);
}

uint8_t qelm_s7_socket_wait(qelm_s7_os_socket s, int for_write, uint32_t timeout_ms) {
    return qelm_s7_os_wait(s, for_write, timeout_ms);
}

uint8_t qelm_s7_socket_connect(qelm_s7_socket* holder, const char* host, uint16_t port, uint32_t timeout_ms) {
    if (holder == nullptr || host == nullptr || port == 0) return QELM_S7_SOCK_INVALID_ARGUMENT;
    closeHolder(holder);
    qelm_s7_os_address* list = nullptr;
    if (qelm_s7_os_resolve(host, port, &list) != 0) return QELM_S7_SOCK_RESOLVE_FAILED;
    // One deadline for the whole list: an address that hangs leaves the
    // others only what is left of the time-out.
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    uint8_t pending = QELM_S7_SOCK_CONNECT_FAILED;
    for (const qelm_s7_os_address* a = list; a != nullptr; a = qelm_s7_os_address_next(a)) {
        const Attempt attempt = connectOne(holder, a, deadline);
        if (attempt.reachedWait) pending = attempt.code;
        if (attempt.final) break;
    }
    qelm_s7_os_address_free(list);
    return pending;
}

uint8_t qelm_s7_socket_recv_all(qelm_s7_socket* holder, uint8_t* buf, uint32_t n, uint32_t* received,
                                uint32_t timeout_ms) {
    if (holder == nullptr || buf == nullptr) return QELM_S7_SOCK_INVALID_ARGUMENT;
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    uint32_t got = 0;
    uint8_t code = QELM_S7_SOCK_OK;
    got += takeAhead(holder, buf, n);
    while (got < n) {
        if (holder->handle == QELM_S7_OS_NO_SOCKET || stopped(holder)) {
            code = QELM_S7_SOCK_CLOSED;
            break;
        }
        // Bytes that keep arriving never make a wait run out: the deadline
        // is looked at before every receive.
        if (qelm_s7_clock_left_ms(deadline) == 0) {
            code = QELM_S7_SOCK_TIMEOUT;
            break;
        }
        // Receive first and wait only when nothing has arrived: bytes that
        // are already there cost one call, not two.
        const long r = holder->sent_last ? long{QELM_S7_OS_WOULD_BLOCK} : receiveSome(holder, buf + got, n - got);
        holder->sent_last = 0;
        if (r > 0) {
            got += static_cast<uint32_t>(r);
            continue;
        }
        if (r == QELM_S7_OS_WOULD_BLOCK) {
            code = awaitBytes(holder, deadline);
            if (code != QELM_S7_SOCK_OK) break;
            continue;
        }
        code = r == 0 ? QELM_S7_SOCK_CLOSED : QELM_S7_SOCK_ERROR;
        break;
    }
    if (received != nullptr) *received = got;
    return code;
}

uint8_t qelm_s7_socket_send_all(qelm_s7_socket* holder, const uint8_t* data, uint32_t n, uint32_t* sent,
                                uint32_t timeout_ms) {
    if (sent != nullptr) *sent = 0;
    if (holder == nullptr || data == nullptr) return QELM_S7_SOCK_INVALID_ARGUMENT;
    if (holder->handle == QELM_S7_OS_NO_SOCKET) return QELM_S7_SOCK_CLOSED;
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    uint32_t done = 0;
    uint8_t code = QELM_S7_SOCK_OK;
    while (done < n) {
        // Nothing more leaves once the connection was stopped, even in the
        // moment before the stopping thread has shut the socket down.
        if (stopped(holder)) {
            code = QELM_S7_SOCK_CLOSED;
            break;
        }
        // Send first: the socket's buffer nearly always has room.
        const long r = qelm_s7_os_send(holder->handle, data + done, n - done);
        if (r > 0) {
            done += static_cast<uint32_t>(r);
        } else if (r == 0) {
            code = QELM_S7_SOCK_CLOSED;
            break;
        } else if (r == QELM_S7_OS_FAILED) {
            code = QELM_S7_SOCK_ERROR;
            break;
        } else {
            code = qelm_s7_socket_wait(holder->handle, 1, qelm_s7_clock_left_ms(deadline));
            if (code != QELM_S7_SOCK_OK) break;
        }
    }
    holder->sent_last = done != 0;
    holder->streaming = 0;
    holder->since_send = 0;
    if (sent != nullptr) *sent = done;
    return code;
}

}  // extern "C"
