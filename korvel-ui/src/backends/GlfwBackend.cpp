/*
 * Provides the OpenGL back-end on GLFW. GlContext starts and stops GLFW and creates GlfwWindows,
 * refusing a second one while openWindows is above zero. Each GlfwWindow owns a GLFW window with a
 * 3.3 core context and a GlRenderer built in it, and forwards GLFW input and window callbacks to
 * its Window through the user pointer. In present it draws and swaps only when its FrameSignature
 * reports a change, then sleeps for as long as its FramePacer asks, and logs each frame around
 * that wait. GLFW errors are kept in lastGlfwError so that thrown exceptions can quote them.
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <optional>
#include <thread>

#include "FrameLog.h"
#include "FramePacer.h"
#include "FrameSignature.h"
#include "GlContext.h"
#include "GlRenderer.h"
#include "Png.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/RenderContext.h"
#include "korvel/ui/Window.h"
#include "korvel/ui/WindowBackend.h"

namespace korvel::ui::detail {

namespace {

// Each GLFW error overwrites the previous one.
std::string lastGlfwError;
int openWindows = 0;

void recordGlfwError(int code, const char* description) {
    lastGlfwError = std::to_string(code) + ": " + (description ? description : "unknown");
}

int hint(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) ? GLFW_TRUE : GLFW_FALSE; }

// One GLFW window; its GL context stays current on the main thread.
class GlfwWindow final : public WindowBackend {
public:
    explicit GlfwWindow(Window& window) : window_(window) {
        const std::uint32_t flags = window.getFlags();
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_RESIZABLE, hint(flags, WindowResizable));
        glfwWindowHint(GLFW_DECORATED, hint(flags, WindowDecorated));
        glfwWindowHint(GLFW_VISIBLE, hint(flags, WindowVisible));
        glfwWindowHint(GLFW_FOCUSED, hint(flags, WindowFocused));
        // Sizes are at least 1, since GLFW rejects zero and negative sizes.
        handle_ = glfwCreateWindow(std::max(1, window.getWidth()), std::max(1, window.getHeight()), window.getTitle().c_str(),
                                   nullptr, nullptr);
        if (!handle_) throw RenderException(11, "Cannot create window: " + lastGlfwError);
        // The renderer compiles its shaders in the current context, so the context must be current
        // first.
        glfwMakeContextCurrent(handle_);
        try {
            renderer_.emplace();
        } catch (...) {
            glfwDestroyWindow(handle_);
            // The constructor has not finished, so the destructor will not run; the window is
            // destroyed here before rethrowing.
            throw;
        }
        // The window is counted only once it has fully started, which keeps the count in step with
        // the destructor.
        ++openWindows;
        if (flags & WindowCentered) center();
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
            // The rate comes from the primary monitor, not from whichever monitor shows the
            // window.
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) pacer_.setRefreshRate(mode->refreshRate);
        }
        // The user pointer is set before any callback is installed, so self() always finds this
        // object.
        glfwSetWindowUserPointer(handle_, this);
        glfwSetCursorPosCallback(handle_, [](GLFWwindow* w, double x, double y) {
            self(w).window_.handleMouseMove({static_cast<float>(x), static_cast<float>(y)});
        });
        glfwSetMouseButtonCallback(handle_, [](GLFWwindow* w, int button, int action, int) {
            // GLFW's button numbers are passed on as MouseButton values unchanged.
            self(w).window_.handleMouseButton(static_cast<MouseButton>(button), action == GLFW_PRESS);
        });
        glfwSetScrollCallback(handle_, [](GLFWwindow* w, double dx, double dy) {
            self(w).window_.handleMouseScroll({static_cast<float>(dx), static_cast<float>(dy)});
        });
        glfwSetKeyCallback(handle_, [](GLFWwindow* w, int key, int, int action, int mods) {
            // Key repeats arrive as pressed, since only GLFW_RELEASE counts as up.
            self(w).window_.handleKey(key, mods, action != GLFW_RELEASE);
        });
        glfwSetCharCallback(handle_, [](GLFWwindow* w, unsigned int character) {
            self(w).window_.handleCharacter(static_cast<char32_t>(character));
        });
        glfwSetWindowSizeCallback(handle_, [](GLFWwindow* w, int width, int height) {
            self(w).window_.handleResize(width, height);
        });
        glfwSetWindowCloseCallback(handle_, [](GLFWwindow* w) { self(w).window_.requestClose(); });
        glfwSetWindowFocusCallback(handle_, [](GLFWwindow* w, int focused) {
            self(w).window_.handleFocus(focused == GLFW_TRUE);
        });
        // Exposed contents are lost, so the next present redraws even an unchanged frame.
        glfwSetWindowRefreshCallback(handle_, [](GLFWwindow* w) { self(w).onScreen_.invalidate(); });
        glfwSetFramebufferSizeCallback(handle_, [](GLFWwindow* w, int width, int height) {
            self(w).framebufferSize_ = {width, height};
        });
        int width = 0;
        int height = 0;
        glfwGetWindowSize(handle_, &width, &height);
        // The window system may give a size other than the one asked for, so the Window learns the
        // real size here.
        window_.handleResize(width, height);
        glfwGetFramebufferSize(handle_, &framebufferSize_.first, &framebufferSize_.second);
    }

    ~GlfwWindow() override {
        // The renderer's destructor deletes GL objects, so its context must be current.
        glfwMakeContextCurrent(handle_);
        renderer_.reset();
        glfwDestroyWindow(handle_);
        --openWindows;
    }

    void pollEvents() override { glfwPollEvents(); }

    std::uint64_t frameTime() override {
        const auto now = std::chrono::steady_clock::now();
        // The first call returns 0 microseconds.
        const auto elapsed = last_ ? now - *last_ : std::chrono::steady_clock::duration::zero();
        last_ = now;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    }

    void present(const FrameRecord& frame) override {
        const auto [width, height] = framebufferSize_;
        // The signature is recorded on every call, drawn or not, so it always describes the latest
        // frame.
        const bool changed = !onScreen_.unchanged(frame, width, height);
        if (changed) {
            renderFrame(frame);
            // An unchanged frame neither draws nor swaps, and the last drawn frame stays on
            // screen.
            glfwSwapBuffers(handle_);
        }
        frameLog_.frameDone(changed);
        // Logging before the sleep keeps the pacing wait out of the busy time; frameStarts runs
        // after waking.
        std::this_thread::sleep_for(pacer_.presented(FramePacer::Clock::now()));
        frameLog_.frameStarts();
    }

    void setMinSize(int width, int height) override {
        // A width or height of zero or less means no minimum in that direction.
        glfwSetWindowSizeLimits(handle_, width > 0 ? width : GLFW_DONT_CARE, height > 0 ? height : GLFW_DONT_CARE,
                                GLFW_DONT_CARE, GLFW_DONT_CARE);
    }

    void setVSync(bool enabled) override {
        // The swap interval applies to the current context, so this window's context is made
        // current first.
        glfwMakeContextCurrent(handle_);
        glfwSwapInterval(enabled ? 1 : 0);
        pacer_.setVSync(enabled);
    }

    // The back buffer's contents after a swap are undefined: draw the frame again and read it before any swap.
    void saveScreenshot(const FrameRecord& frame, const std::string& path) override {
        const auto [width, height] = renderFrame(frame);
        // Reads at the size renderFrame drew at; nothing is swapped, and onScreen_ is left alone.
        writePng(path, renderer_->readPixels(width, height));
    }

    std::string clipboardText() override {
        const char* text = glfwGetClipboardString(handle_);
        // A null result, meaning no text, becomes an empty string.
        return text ? text : "";
    }

    void setClipboardText(const std::string& text) override { glfwSetClipboardString(handle_, text.c_str()); }
    // Unmapped at once (the X request is flushed), not when the window is destroyed.
    void hide() override { glfwHideWindow(handle_); }

private:
    static GlfwWindow& self(GLFWwindow* handle) { return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(handle)); }

    std::pair<int, int> renderFrame(const FrameRecord& frame) {
        glfwMakeContextCurrent(handle_);
        const auto [width, height] = framebufferSize_;
        renderer_->render(frame, width, height);
        return {width, height};
    }

    void center() {
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!mode) return;
        // The window is centred in the primary monitor's mode and clamped to 0 when larger:
        // 800x600 on 1920x1080 gives (560, 240).
        glfwSetWindowPos(handle_, std::max(0, (mode->width - window_.getWidth()) / 2),
                         std::max(0, (mode->height - window_.getHeight()) / 2));
    }

    Window& window_;
    GLFWwindow* handle_ = nullptr;
    std::optional<GlRenderer> renderer_;
    // The time of the previous frameTime call; it is empty until the first call.
    std::optional<std::chrono::steady_clock::time_point> last_;
    FramePacer pacer_;
    FrameSignature onScreen_;
    // Kept from GLFW's callback: asking for it is a round trip to the X server, every frame.
    std::pair<int, int> framebufferSize_;
    FrameLog frameLog_;
};

class GlContext final : public RenderContext {
public:
    explicit GlContext(const std::string& name) : RenderContext(name) {
        glfwSetErrorCallback(recordGlfwError);
        // The error callback is installed before glfwInit, so failures during start-up are
        // recorded too.
        if (!glfwInit()) throw RenderException(10, "Cannot start GLFW: " + lastGlfwError);
    }
    ~GlContext() override { glfwTerminate(); }

    std::vector<DeviceInfo> listDevices() const override {
        return {DeviceInfo{0, std::string("OpenGL 3.3 core, GLFW ") + glfwGetVersionString()}};
    }
    bool initialize() override { return true; }
    // listDevices offers just device 0, so that is the only index accepted.
    bool selectDevice(int index) override { return index == 0; }

    // Texture names live in the one window's GL context, so one window at a time.
    std::unique_ptr<WindowBackend> createWindowBackend(Window& window) override {
        if (openWindows > 0) throw RenderException(12, "The OpenGL back-end supports one window");
        return std::make_unique<GlfwWindow>(window);
    }
};

}  // namespace

std::unique_ptr<RenderContext> createGlContext(const std::string& name) { return std::make_unique<GlContext>(name); }

}  // namespace korvel::ui::detail
