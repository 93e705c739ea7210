#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "korvel/ui/Events.h"
#include "korvel/ui/Renderer.h"
#include "korvel/ui/WindowBackend.h"

namespace korvel::ui {

class Window;

// A window without a display, for tests. Frames advance only when the
// application runs one; each takes a fixed frame time. Injected input and
// resizes are queued and reach the window at the next frame's event poll,
// through the same path as a real window's events. The draw record of the
// last frame stays readable. The clipboard is a string of its own.
class HeadlessWindow : public WindowBackend {
public:
    explicit HeadlessWindow(Window& window) : window_(window) {}

    // Throws RenderException when the window does not use the headless back-end.
    static HeadlessWindow& of(Window& window);

    void setFrameTime(std::uint64_t microseconds) { frameTime_ = microseconds; }
    void resize(int width, int height);
    void injectMouseMove(float x, float y);
    void injectMouseButton(MouseButton button, bool down);
    void injectScroll(float dx, float dy);
    void injectKey(int key, bool down, int mods = 0);
    void injectText(std::string_view utf8);
    void injectClose();
    // The window gains or loses the desktop's keyboard focus.
    void injectFocus(bool focused);

    const FrameRecord& lastFrame() const noexcept { return lastFrame_; }
    std::uint64_t framesPresented() const noexcept { return framesPresented_; }
    // Indices (three per triangle) the last frame would send to a GPU: what the
    // OpenGL back-end draws of the same record.
    std::size_t lastFrameIndexCount() const noexcept { return lastFrameIndexCount_; }

    void pollEvents() override;
    std::uint64_t frameTime() override;
    void present(const FrameRecord& frame) override;
    void setMinSize(int, int) override {}
    void setVSync(bool) override {}
    void saveScreenshot(const FrameRecord& frame, const std::string& path) override;
    std::string clipboardText() override { return clipboard_; }
    void setClipboardText(const std::string& text) override { clipboard_ = text; }
    void hide() override { hidden_ = true; }
    bool hidden() const noexcept { return hidden_; }

private:
    Window& window_;
    std::uint64_t frameTime_ = 16667;
    std::deque<std::function<void()>> pending_;
    FrameRecord lastFrame_;
    std::uint64_t framesPresented_ = 0;
    bool hidden_ = false;
    std::size_t lastFrameIndexCount_ = 0;
    std::string clipboard_;
};

}  // namespace korvel::ui
