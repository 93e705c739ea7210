// Peers on 127.0.0.1 for transport tests: a listener whose connections the
// test drives itself, byte by byte, from whatever thread suits it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace qelm_test {

// One accepted TCP connection (blocking; every wait gives up after 5 s).
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    int fd() const { return fd_; }
    void send(const std::vector<uint8_t>& bytes);
    void sendHex(std::string_view hexText);
    // Exactly n bytes; fewer when the peer closes or the wait gives up.
    std::vector<uint8_t> receive(size_t n);
    // True when the client closed its end (reads EOF within the wait).
    bool peerClosed();
    void close();

private:
    int fd_ = -1;
};

class LoopbackListener {
public:
    // receiveBuffer > 0 sets SO_RCVBUF, which accepted connections inherit.
    // With a backlog of 0, one connection waiting to be accepted makes the
    // system ignore the next one, whose connect then never completes.
    explicit LoopbackListener(int receiveBuffer = 0, int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }
    // The next connection; an empty one (fd -1) when none comes within 5 s.
    Connection accept();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that refuses every connection for as long as the object lives:
// bound, never listening. Tests that need a closed port take one of these instead of
// assuming a well-known port is free (a simulated PLC may hold 102).
class RefusingPort {
public:
    RefusingPort();  // throws when no port can be bound
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Makes a test thread wait until the test lets it go on.
class Gate {
public:
    void open();
    bool wait();  // false after 5 s

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace qelm_test
