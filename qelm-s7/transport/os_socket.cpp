// POSIX sockets behind os_socket.h.
#include "transport/os_socket.h"

#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/status.h"

struct qelm_s7_os_address {
    addrinfo info;
};

namespace {

int fd(qelm_s7_os_socket s) { return static_cast<int>(s); }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

// A reset, or a send after the peer's close, ends the connection as the
// peer's close does: callers see one way for the peer to go.
bool peerGone(int error) { return error == ECONNRESET || error == EPIPE || error == ECONNABORTED; }

long failure(int error) {
    if (wouldBlock(error)) return QELM_S7_OS_WOULD_BLOCK;
    return peerGone(error) ? 0 : QELM_S7_OS_FAILED;
}

}  // namespace

extern "C" {

int qelm_s7_os_resolve(const char* host, uint16_t port, qelm_s7_os_address** list) {
    char service[16];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, service, &hints, &result) != 0 || result == nullptr) return -1;
    // addrinfo is the first (and only) member, so the list converts as is.
    *list = reinterpret_cast<qelm_s7_os_address*>(result);
    return 0;
}

const qelm_s7_os_address* qelm_s7_os_address_next(const qelm_s7_os_address* address) {
    return reinterpret_cast<const qelm_s7_os_address*>(address->info.ai_next);
}

void qelm_s7_os_address_free(qelm_s7_os_address* list) {
    if (list != nullptr) freeaddrinfo(&list->info);
}

int qelm_s7_os_connect_start(const qelm_s7_os_address* address, qelm_s7_os_socket* out) {
    const addrinfo& a = address->info;
    // Close-on-exec: a browser the program launches must not inherit the PLC socket.
    const int s = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (s < 0) return QELM_S7_OS_SKIP;
    int rc;
    do {
        rc = connect(s, a.ai_addr, a.ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    *out = static_cast<qelm_s7_os_socket>(s);
    if (rc == 0) return QELM_S7_OS_CONNECTED;
    // After EINTR the connect goes on in the background, like EINPROGRESS.
    if (wouldBlock(errno) || errno == EALREADY) return QELM_S7_OS_CONNECTING;
    close(s);
    *out = QELM_S7_OS_NO_SOCKET;
    return QELM_S7_OS_SKIP;
}

int qelm_s7_os_connect_error(qelm_s7_os_socket s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    return error;
}

int qelm_s7_os_set_nodelay(qelm_s7_os_socket s) {
    const int on = 1;
    return setsockopt(fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int qelm_s7_os_set_receive_low_water(qelm_s7_os_socket s, uint32_t bytes) {
    const int value = bytes > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    return setsockopt(fd(s), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0 ? 0 : -1;
}

void qelm_s7_os_close(qelm_s7_os_socket s) {
    if (s != QELM_S7_OS_NO_SOCKET) close(fd(s));
}

void qelm_s7_os_shutdown(qelm_s7_os_socket s) {
    if (s != QELM_S7_OS_NO_SOCKET) shutdown(fd(s), SHUT_RDWR);
}

int qelm_s7_os_hung_up(qelm_s7_os_socket s) {
    // POLLRDHUP reports the peer's FIN even while its last bytes are unread.
    pollfd p{fd(s), POLLRDHUP, 0};
    int rc = 0;
    do {
        rc = poll(&p, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

uint8_t qelm_s7_os_wait(qelm_s7_os_socket s, int for_write, uint32_t timeout_ms) {
    const uint64_t deadline = qelm_s7_clock_deadline(timeout_ms);
    uint32_t left = timeout_ms;
    for (;;) {
        pollfd p{fd(s), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        const int slice = left > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        const int rc = poll(&p, 1, slice);
        // Error and hang-up conditions count as ready: the following call reports them.
        if (rc > 0) return (p.revents & POLLNVAL) ? QELM_S7_SOCK_ERROR : QELM_S7_SOCK_OK;
        if (rc < 0 && errno != EINTR) return QELM_S7_SOCK_ERROR;
        left = qelm_s7_clock_left_ms(deadline);
        if (left == 0) return QELM_S7_SOCK_TIMEOUT;
    }
}

long qelm_s7_os_send(qelm_s7_os_socket s, const uint8_t* data, size_t n) {
    for (;;) {
        const ssize_t sent = send(fd(s), data, n, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        return failure(errno);
    }
}

long qelm_s7_os_recv(qelm_s7_os_socket s, uint8_t* buf, size_t n) {
    for (;;) {
        const ssize_t got = recv(fd(s), buf, n, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        return failure(errno);
    }
}

}  // extern "C"
