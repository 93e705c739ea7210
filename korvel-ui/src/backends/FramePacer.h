#pragma once
#include <chrono>
#include <optional>

namespace korvel::ui::detail {

// Where the swap does not wait for the display although vsync is on (Xvfb, most
// remote desktops), the loop would render as fast as it can and burn a core while
// idle. A frame that comes back much sooner than the display's refresh allows
// waits out the rest of a 60 Hz frame instead.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFrame = std::chrono::microseconds(16667);

    void setVSync(bool enabled) { vsync_ = enabled; }
    // The display's refresh rate; 0 or less when unknown (60 Hz is assumed).
    void setRefreshRate(int hertz);
    // A frame was presented at `now`: how long to wait before the next one starts.
    Clock::duration presented(Clock::time_point now);

private:
    bool vsync_ = false;
    Clock::duration refresh_ = kFrame;
    std::optional<Clock::time_point> last_;
};

}  // namespace korvel::ui::detail
