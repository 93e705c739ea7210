#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "qelm_s7.h"

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// Whether a status means the connection itself is gone or silent (closed, reset, timed
// out, its TLS broken), so that every further request would fail the same way, after
// a full time-out each for a silent PLC. A failed item or a reply that cannot be
// decoded is not such a failure.
bool isConnectionFailure(qelm_s7_status status) noexcept;

// The application's one PLC client record and the only way to it. The library takes
// no locks, so every call on the record runs under `mutex`; the state is an atomic the
// views read every frame without it. The record is made with the holder, reused for
// every connection and freed at process exit.
//
// The main thread never waits for the record: a disconnect marks the connection ended
// and interrupts the library call running on it, which then returns at once, and
// whoever holds the record closes it before letting go of it.
//
// Threads: connect, request and withClient run on the job-pool worker, disconnect,
// beginShutdown and stopEndedCall on the main thread; state, link, endedByUser,
// plcType, connectCount and lossCount may be read from any thread at any time.
class PlcConnection {
public:
    // The program's connect time-out; every later request of the connection uses it too.
    static constexpr std::uint32_t defaultConnectTimeoutMs = 10000;

    using Request = std::function<qelm_s7_status(qelm_s7_client*)>;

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
    // the state Disconnected. Once shut-down has begun it returns 9 at once.
    qelm_s7_status connect(const std::string& host, std::uint16_t port);

    // The state reads Disconnected at once, the library call running on the connection
    // (connect or request) is interrupted and returns at once, and the connection's
    // jobs stop at their next request. The record is closed now if no job holds it,
    // else by that job as soon as its call has returned. Never waits for the record.
    void disconnect();

    // Interrupts the library call running on the record when the connection it runs
    // for has ended. The library forgets an interrupt that comes just before its
    // connect has begun, so the main thread repeats this every frame; it costs a
    // lock that is only ever held for a moment.
    void stopEndedCall() noexcept;

    // As disconnect, and from now on no request and no connect touches the network.
    void beginShutdown();

    // Names the current connection: changes with every connect, disconnect and loss.
    // A job takes it when it starts and hands it to every request it makes.
    std::uint64_t link() const noexcept { return linkAndState.load() >> stateBits; }

    // Whether the connection `link` named was ended by a disconnect, a new connect or
    // shut-down: the user's doing, not a loss. False while it is current.
    bool endedByUser(std::uint64_t link) const noexcept { return link != this->link() && lostLink.load() != link; }

    // One library request on the connection `link` named: runs f with the record under
    // the mutex and returns its status. When that connection has ended, or shut-down
    // has begun, f is not run and the status is 9 (not connected). A status from f that
    // means the connection itself failed ends the connection as a disconnect does,
    // counts a loss and logs one warning. Exceptions from f pass through.
    qelm_s7_status request(std::uint64_t link, const Request& f);

    // Runs f with the record under the mutex, whatever the state; exceptions from f pass
    // through and the mutex is released. An empty f throws std::bad_function_call.
    void withClient(const std::function<void(qelm_s7_client*)>& f);

    ConnectionState state() const noexcept { return static_cast<ConnectionState>(linkAndState.load() & stateMask); }

    // A copy of the PLC's identification text from the last successful connect; empty
    // after a failed one. Safe while a queued second connect rewrites it.
    std::string plcType() const;

    // Successful connects so far. A view that saw one value and later sees another
    // knows a new connection came up in between, even if the state reads Connected
    // both times.
    std::uint64_t connectCount() const noexcept { return successfulConnects.load(); }

    // Connections that failed under a request so far, a look at a closed one included
    // (not ended by disconnect).
    std::uint64_t lossCount() const noexcept { return losses.load(); }

private:
    static constexpr unsigned stateBits = 8;
    static constexpr std::uint64_t stateMask = (std::uint64_t{1} << stateBits) - 1;

    // Holds the record; on release it closes a connection that has ended meanwhile.
    class Hold;
    // Names the link a library call runs for while it runs, for stopEndedCall.
    class Call;

    // A new link in the given state; returns it.
    std::uint64_t startLink(ConnectionState next) noexcept;
    // Moves `link` from state `from` to `to`; false (nothing changed) when the current
    // link or state is another. A move to Disconnected starts a new link.
    bool moveLink(std::uint64_t link, ConnectionState from, ConnectionState to) noexcept;
    // Whether the record holds a connection that is no longer the current one.
    bool closePending() const noexcept;
    // With the record held: closes it when its connection is no longer the current one.
    void closeIfEnded() noexcept;
    void setPlcType(std::string text);

    // Guards only plcTypeText, and is never held across a library call.
    mutable std::mutex plcTypeMutex;
    std::string plcTypeText;
    // The current link above the low byte, its ConnectionState in it: both change together.
    std::atomic<std::uint64_t> linkAndState{0};
    // The link whose connection is open on the record; 0 when none is.
    std::atomic<std::uint64_t> openLink{0};
    std::atomic<bool> shuttingDown{false};
    // The last connection that failed under a request.
    std::atomic<std::uint64_t> lostLink{0};
    // Guards callLink: the link the library call running on the record is for, 0
    // between calls. Held only to set it and around an interrupt, so that an interrupt
    // never reaches a call of a later link.
    std::mutex callMutex;
    std::uint64_t callLink = 0;
    std::atomic<std::uint64_t> successfulConnects{0};
    std::atomic<std::uint64_t> losses{0};
    const std::uint32_t connectTimeoutMs;
    qelm_s7_client* const client; // null when the library ran out of memory; it then refuses every call
    std::mutex mutex;
};
