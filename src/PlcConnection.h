#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "qelm_s7.h"

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// The application's one PLC client record and the only way to it. The library takes
// no locks, so every call on the record runs under `mutex`; the state is an atomic the
// views read every frame without it. The record is made with the holder, reused for
// every connection and freed at process exit.
//
// Threads: connect and withClient run on the job-pool worker, disconnect on the main
// thread; state, plcType and connectCount may be read from any thread at any time.
class PlcConnection {
public:
    // The program's connect time-out; every later request of the connection uses it too.
    static constexpr std::uint32_t defaultConnectTimeoutMs = 10000;

    static PlcConnection& instance();

    // Tests make holders of their own with a shorter time-out.
    explicit PlcConnection(std::uint32_t connectTimeoutMs = defaultConnectTimeoutMs);
    // Frees the record, which disconnects first. No job may be using it any more.
    ~PlcConnection();
    PlcConnection(const PlcConnection&) = delete;
    PlcConnection& operator=(const PlcConnection&) = delete;

    // Connects the record to host:port (tearing down any previous connection) and
    // returns the library's status unchanged. The state reads Connecting at once, even
    // while a job still holds the record, and Connected only once plcType and
    // connectCount describe the new connection. After a failure the type is empty and
    // the state Disconnected.
    qelm_s7_status connect(const std::string& host, std::uint16_t port);

    // The state reads Disconnected at once; then this waits for the job holding the
    // record, if any, and closes the connection.
    void disconnect();

    // Runs f with the record under the mutex; exceptions from f pass through and the
    // mutex is released. An empty f throws std::bad_function_call.
    void withClient(const std::function<void(qelm_s7_client*)>& f);

    ConnectionState state() const noexcept { return connectionState.load(); }

    // A copy of the PLC's identification text from the last successful connect; empty
    // after a failed one. Safe while a queued second connect rewrites it.
    std::string plcType() const;

    // Successful connects so far. A view that saw one value and later sees another
    // knows a new connection came up in between, even if the state reads Connected
    // both times.
    std::uint64_t connectCount() const noexcept { return successfulConnects.load(); }

private:
    void setPlcType(std::string text);

    // Guards only plcTypeText, and is never held across a library call.
    mutable std::mutex plcTypeMutex;
    std::string plcTypeText;
    std::atomic<ConnectionState> connectionState{ConnectionState::Disconnected};
    std::atomic<std::uint64_t> successfulConnects{0};
    const std::uint32_t connectTimeoutMs;
    qelm_s7_client* const client; // null when the library ran out of memory; it then refuses every call
    std::mutex mutex;
};
