#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/ui/RenderContext.h"
#include "korvel/ui/Window.h"

namespace korvel::ui {

// The one application object: owns the render context, the windows and their
// widgets, and runs the main loop on the thread that created it. The static
// operations act on the living application.
class Application {
public:
    // Throws RenderException when an application exists already.
    Application(std::unique_ptr<RenderContext>&& context, std::string name);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs frames until a window is closed. Closures dispatched afterwards never run.
    void run();
    // One frame: input, dispatched closures, tick callbacks, then every window's
    // update, layout and drawing. False once a window has been asked to close.
    bool runFrame();

    static Application* instance() noexcept;
    const std::string& getName() const noexcept { return name_; }

    static void setVSync(bool enabled);
    // The window lives, with its widgets, as long as the application.
    static Window* createWindow(const std::string& title, int width, int height, std::uint32_t flags);
    // Runs `callback` once a frame until unregisterTickCallback(owner).
    static void registerTickCallback(const void* owner, std::function<void()> callback);
    static void unregisterTickCallback(const void* owner);
    // Any thread: runs `closure` once on the main thread during a later frame.
    // Dropped unrun when no main loop will run it any more.
    static void dispatchToMainThread(std::function<void()> closure);

private:
    static Application& living();
    void runTickCallbacks();

    std::unique_ptr<RenderContext> context_;
    std::string name_;
    bool vsync_ = false;
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::pair<const void*, std::function<void()>>> tickCallbacks_;
};

}  // namespace korvel::ui
