/*
 * Opens the file named by KORVEL_UI_FRAME_LOG at construction and, for each frame, writes one line
 * with the steady-clock end time, the busy time since the last frameStarts, and the drawn flag.
 */
#include "FrameLog.h"

#include <cinttypes>
#include <cstdlib>

namespace korvel::ui::detail {

FrameLog::FrameLog() {
    // An unset or empty variable, or a file that cannot be opened, leaves file_ empty, so every
    // later call returns at once.
    if (const char* path = std::getenv("KORVEL_UI_FRAME_LOG"); path && *path) file_.reset(std::fopen(path, "w"));
}

void FrameLog::frameDone(bool drawn) {
    if (!file_) return;
    const auto now = Clock::now();
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The first frame counts from construction, because started_ begins there.
    const auto busy = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_).count();
    std::fprintf(file_.get(), "%" PRId64 " %" PRId64 " %d\n", static_cast<std::int64_t>(at), static_cast<std::int64_t>(busy),
                 drawn ? 1 : 0);
    // Each line is flushed at once, so a killed process still leaves all finished frames in the
    // file.
    std::fflush(file_.get());
}

}  // namespace korvel::ui::detail
