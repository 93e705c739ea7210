#pragma once
#include <chrono>
#include <cstdio>
#include <memory>

namespace korvel::ui::detail {

// For measuring a program as it runs: with KORVEL_UI_FRAME_LOG naming a file, each
// frame appends "<steady-clock ns at its end> <busy ns> <drawn>", busy being the
// frame's own work (events, update, layout, drawing, swap) without the pacing wait,
// drawn 1 when it was drawn and 0 when it was found unchanged and left on screen.
// Without the variable nothing is written and nothing is measured.
class FrameLog {
public:
    using Clock = std::chrono::steady_clock;

    FrameLog();
    // The frame's work is done (before any pacing wait).
    void frameDone(bool drawn);
    // The loop wakes to start the next frame.
    void frameStarts() { if (file_) started_ = Clock::now(); }

private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    Clock::time_point started_ = Clock::now();
};

}  // namespace korvel::ui::detail
