// A clock the test moves: while one lives, the library's deadlines run on it,
// so a time-out is judged by how far the test moved time, not by how fast the
// machine happens to be.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock.h"

namespace qelm_test {

class TestClock {
public:
    // Each look the library takes at the clock moves it on by stepPerLookMs
    // (0: only advance() moves it).
    explicit TestClock(uint64_t stepPerLookMs = 0) {
        now_ = kStart;
        step_ = stepPerLookMs;
        qelm_s7_clock_set_source(&look);
    }
    ~TestClock() { qelm_s7_clock_set_source(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static void advance(uint64_t ms) { now_ += ms; }
    // Milliseconds since the clock was made.
    static uint64_t elapsed() { return now_ - kStart; }

private:
    static constexpr uint64_t kStart = 1'000'000;
    static uint64_t look() { return now_.fetch_add(step_); }

    static inline std::atomic<uint64_t> now_{kStart};
    static inline std::atomic<uint64_t> step_{0};
};

}  // namespace qelm_test
