#pragma once
#include <cstdint>
#include <string>

namespace korvel::ui {

struct FrameRecord;

// What a render back-end does for one window. Back-ends deliver input through
// the Window's handle... functions while pollEvents runs.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual void pollEvents() = 0;
    // Microseconds since the previous frame (0 for the first).
    virtual std::uint64_t frameTime() = 0;
    virtual void present(const FrameRecord& frame) = 0;
    virtual void setMinSize(int width, int height) = 0;
    virtual void setVSync(bool enabled) = 0;
    virtual void saveScreenshot(const FrameRecord& frame, const std::string& path) = 0;
    // The desktop's clipboard as UTF-8 text; empty when it holds no text.
    virtual std::string clipboardText() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    // Takes the window off the screen; it draws nothing more.
    virtual void hide() = 0;
};

}  // namespace korvel::ui
