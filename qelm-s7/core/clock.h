// Monotonic milliseconds for deadlines: never the wall clock, which can jump.
#ifndef QELM_S7_CLOCK_H
#define QELM_S7_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds since an arbitrary fixed point; never goes backwards. */
uint64_t qelm_s7_clock_ms(void);

/* The deadline timeout_ms from now. A step that waits several times takes
 * one deadline at its start and gives each wait only the time left, so no
 * pattern of arrivals stretches the step past its time-out. */
uint64_t qelm_s7_clock_deadline(uint32_t timeout_ms);

/* Milliseconds left until deadline_ms, 0 once it has passed (at most
 * UINT32_MAX: a deadline that far off is as good as none). */
uint32_t qelm_s7_clock_left_ms(uint64_t deadline_ms);

/* Where the milliseconds above come from: null for the monotonic clock (the
 * default), or a clock of the caller's, so that a test can move time itself
 * and judge a time-out without depending on the machine's speed. The source
 * must never go backwards; set it while no call waits on the clock. */
void qelm_s7_clock_set_source(uint64_t (*source)(void));

#ifdef __cplusplus
}
#endif

#endif
