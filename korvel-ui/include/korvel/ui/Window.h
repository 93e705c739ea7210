#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "korvel/ui/Events.h"
#include "korvel/ui/Renderer.h"
#include "korvel/ui/Widget.h"

namespace korvel::ui {

class WindowBackend;

// Bits of the flags given to Application::createWindow.
enum WindowFlags : std::uint32_t {
    WindowResizable = 1u << 0,
    WindowDecorated = 1u << 1,
    WindowVisible = 1u << 2,
    WindowFocused = 1u << 3,
    WindowCentered = 1u << 4,
    WindowMaximizable = 1u << 8,
    WindowMinimizable = 1u << 9,
    WindowClosable = 1u << 10,
};

// A top-level window with its widget tree. Created and owned by the Application.
class Window {
public:
    Window(const std::string& title, int width, int height, std::uint32_t flags);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int getWidth() const noexcept { return width_; }
    int getHeight() const noexcept { return height_; }
    const std::string& getTitle() const noexcept { return title_; }
    std::uint32_t getFlags() const noexcept { return flags_; }
    // The window cannot be resized below this.
    void setMinSize(int width, int height);
    void setClearColor(Color color) { clearColor_ = color; }
    // Fills the window; its children keep their own positions and preferred sizes.
    Widget* getRootWidget() noexcept { return root_.get(); }
    WindowBackend& getBackend() noexcept { return *backend_; }

    // The desktop's clipboard as UTF-8 text (empty when it holds no text).
    std::string clipboardText();
    void setClipboardText(const std::string& text);

    // Writes the last frame as it appears on screen to a PNG file; throws
    // RenderException when the back-end has no pixels to read.
    void saveScreenshot(const std::string& path);

    // The input path every back-end feeds (main thread).
    void handleMouseMove(const Vec2& position);
    void handleMouseButton(MouseButton button, bool down);
    void handleMouseScroll(const Vec2& delta);
    void handleKey(int key, int mods, bool down);
    void handleCharacter(char32_t character);
    void handleResize(int width, int height);
    // The window gained or lost the desktop's keyboard focus.
    void handleFocus(bool focused);
    void requestClose() noexcept { closeRequested_ = true; }
    // Off the screen at once, while the program may still take a while to end.
    void hide();
    bool closeRequested() const noexcept { return closeRequested_; }

    // One frame: layout, update, layout again, draw, present.
    void renderFrame(std::uint64_t frameTimeMicros);

    void attachBackend(std::unique_ptr<WindowBackend> backend);

private:
    struct InputState;
    void updateHover(const MouseMoveEvent& event);
    void moveFocus(Widget* widget);
    void layoutRoot();

    std::string title_;
    std::uint32_t flags_;
    int width_;
    int height_;
    int minWidth_ = 0;
    int minHeight_ = 0;
    Color clearColor_ = 0xFF000000;
    bool closeRequested_ = false;
    WindowContext context_;
    std::unique_ptr<Widget> root_;
    Renderer renderer_;
    Vec2 mousePosition_{-1.0f, -1.0f};
    std::unique_ptr<InputState> input_;
    std::unique_ptr<WindowBackend> backend_;
};

}  // namespace korvel::ui
