/*
 * Implements the loopback peers on POSIX sockets. Every blocking wait goes through readable(), a
 * poll of up to kWaitMs, so receive, peerClosed and accept give up instead of hanging. A
 * Connection owns its descriptor: a move hands it over and leaves the source at -1, and close()
 * resets to -1, so a second close does nothing. Both the listener and RefusingPort bind port 0 and
 * read back the port the kernel chose; only the listener calls listen. Gate is a flag under a
 * mutex with a condition variable.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "hex.h"

namespace qelm_test {
namespace {

constexpr int kWaitMs = 5000;

// Any event within the wait counts, including hang-up; a time-out or poll error gives false.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) > 0;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Connection::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Loops because send may take part of the buffer; MSG_NOSIGNAL turns a write to a closed
        // peer into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("test peer: send failed");
        done += static_cast<size_t>(n);
    }
}

void Connection::sendHex(std::string_view hexText) { send(hex(hexText)); }

std::vector<uint8_t> Connection::receive(size_t n) {
    std::vector<uint8_t> out(n);
    size_t done = 0;
    // Asking for 10 bytes when the peer sends 4 and closes returns those 4.
    while (done < n && readable(fd_)) {
        const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

bool Connection::peerClosed() {
    uint8_t byte;
    // MSG_PEEK leaves pending data in place; waiting data gives false, only EOF gives true.
    return readable(fd_) && ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LoopbackListener::LoopbackListener(int receiveBuffer, int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test peer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

Connection LoopbackListener::accept() {
    // On a time-out this returns an empty Connection; a failing accept4 also yields fd -1.
    if (!readable(fd_)) return Connection();
    return Connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The descriptor is closed here because a throwing constructor runs no destructor.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("test peer: cannot bind a port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

void Gate::open() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so a waiter testing the predicate cannot miss it.
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a gate opened before wait() was called, and spurious wake-ups.
    return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return open_; });
}

}  // namespace qelm_test
