#include "FramePacer.h"

namespace korvel::ui::detail {

void FramePacer::setRefreshRate(int hertz) {
    refresh_ = hertz > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hertz)) : kFrame;
}

// A swap that waited for the display took about the refresh interval; one that
// came back in well under it did not wait. Working vsync is never slowed down.
FramePacer::Clock::duration FramePacer::presented(Clock::time_point now) {
    Clock::duration wait{0};
    if (vsync_ && last_) {
        const Clock::duration elapsed = now - *last_;
        if (elapsed < refresh_ * 3 / 4 && elapsed < kFrame) wait = kFrame - elapsed;
    }
    last_ = now + wait;
    return wait;
}

}  // namespace korvel::ui::detail
