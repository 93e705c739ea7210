#pragma once

#include <chrono>
#include <optional>

// Paces work that a frame's update starts (a watch-list read, a look at the connection)
// to at most once per interval of a clock the caller reads.
class OncePerInterval {
public:
    explicit OncePerInterval(std::chrono::nanoseconds interval) noexcept : interval(interval) {}

    // Whether the work is due at `now`: on the first call, and once an interval has
    // passed since the last call that said so; a yes starts the next interval at `now`.
    // A reading before that start restarts the interval from there, so a clock that
    // jumps back costs one interval, not the size of the jump.
    bool due(std::chrono::steady_clock::time_point now) noexcept
    {
        if (last) {
            if (now < *last) {
                last = now;
                return false;
            }
            if (now - *last < interval)
                return false;
        }
        last = now;
        return true;
    }

private:
    const std::chrono::nanoseconds interval;
    std::optional<std::chrono::steady_clock::time_point> last;
};
