// Monotonic milliseconds for deadlines: never the wall clock, which can jump.
#ifndef QELM_S7_CLOCK_H
#define QELM_S7_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds since an arbitrary fixed point; never goes backwards. */
uint64_t qelm_s7_clock_ms(void);

/* Milliseconds left until deadline_ms, 0 once it has passed. */
uint32_t qelm_s7_clock_left_ms(uint64_t deadline_ms);

#ifdef __cplusplus
}
#endif

#endif
