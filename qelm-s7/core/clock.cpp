/*
 * Supplies millisecond time for deadlines, from CLOCK_MONOTONIC or from a source a test installs
 * atomically. The deadline and time-left helpers both read through qelm_s7_clock_ms, so an
 * installed source governs them too.
 */
#include "core/clock.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<uint64_t (*)(void)> clockSource{nullptr};

uint64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

uint64_t qelm_s7_clock_ms(void) {
    // The acquire load pairs with the release store in qelm_s7_clock_set_source.
    uint64_t (*const source)(void) = clockSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : monotonicMs();
}

void qelm_s7_clock_set_source(uint64_t (*source)(void)) { clockSource.store(source, std::memory_order_release); }

uint64_t qelm_s7_clock_deadline(uint32_t timeout_ms) { return qelm_s7_clock_ms() + timeout_ms; }

uint32_t qelm_s7_clock_left_ms(uint64_t deadline_ms) {
    const uint64_t now = qelm_s7_clock_ms();
    if (now >= deadline_ms) return 0u;
    // If now is 12 and the deadline is 10, the result is 0. A gap wider than 32 bits is clamped to
    // UINT32_MAX.
    return deadline_ms - now > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(deadline_ms - now);
}

}  // extern "C"
