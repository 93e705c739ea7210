#pragma once

#include "services/OncePerInterval.h"
#include "services/PlcConnection.h"

#include <chrono>
#include <functional>
#include <memory>

class ThreadPool;

// Finds a connection that the PLC has closed or reset while nothing asks it anything:
// about once a second while the holder reads Connected, the library looks at the
// connection's socket on the job-pool worker. The look goes through the holder, so a
// closed connection ends as a loss, as under a failed request, and the top bar shows
// it. Nothing is sent: a PLC that went silent without closing the connection is left to
// the next request's time-out.
//
// Main thread only. At most one look is queued or running at a time; it touches
// nothing but the holder, which does not run it once its connection has ended
// (disconnect, loss, shut-down).
class ConnectionCheck {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::nanoseconds interval = std::chrono::seconds(1);

    // Tests give a clock they move, and a look that counts its runs.
    ConnectionCheck(PlcConnection& plc, ThreadPool& pool, Clock clock,
                    PlcConnection::Request look = qelm_s7_check_connection);

    // Every frame: queues a look when the connection is up, none is on its way and a
    // second has passed since the last. A look that cannot be queued is skipped.
    void update() noexcept;

private:
    PlcConnection& plc;
    ThreadPool& pool;
    const Clock clock;
    const PlcConnection::Request look;
    OncePerInterval looks{interval};
    // Held by the look on its way; expired once it has run or been dropped.
    std::weak_ptr<void> onItsWay;
};
