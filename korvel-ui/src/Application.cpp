/*
 * Runs a single live application that owns the render context, the windows and the tick callbacks,
 * and drives the main loop. A file-scope pointer records the live instance, so the static helpers
 * (createWindow, setVSync, registerTickCallback) reach it through living(), which throws when none
 * exists. run() repeats runFrame(), and each frame goes in this order: poll every window's
 * back-end, stop if any window asks to close, run closures posted to the main-thread queue, run
 * the tick callbacks, then render each window with its back-end's frame time. The main-thread
 * queue is opened by the constructor and closed both when run() is left and in the destructor.
 */
#include "korvel/ui/Application.h"

#include <algorithm>

#include "MainThreadQueue.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/OpenInShell.h"
#include "korvel/ui/WindowBackend.h"

namespace korvel::ui {

namespace {
Application* living_ = nullptr;

// Whatever way run() is left, closures handed over later must not wait for a loop.
struct LoopEnd {
    ~LoopEnd() { detail::MainThreadQueue::instance().close(); }
};
}  // namespace

Application::Application(std::unique_ptr<RenderContext>&& context, std::string name)
    : context_(std::move(context)), name_(std::move(name)) {
    // A null context is refused before living_ is set, so a failed construction leaves no live
    // instance behind.
    if (!context_) throw RenderException(3, "Application needs a render context");
    // Only one instance may exist at a time; a second construction throws and leaves the first one
    // registered.
    if (living_) throw RenderException(4, "An application exists already");
    living_ = this;
    // The default is installed only when no open-in-shell handler was set earlier, so a handler
    // set by the caller is kept.
    if (!getPlatformIO().Platform_OpenInShellFn) getPlatformIO().Platform_OpenInShellFn = openInShellDefault;
    detail::MainThreadQueue::instance().open();
}

Application::~Application() {
    // The queue is closed first, so closures posted while windows and callbacks are torn down are
    // refused instead of waiting for a loop that will not run.
    detail::MainThreadQueue::instance().close();
    // Windows, which hold the back-ends created by the context, are destroyed before the context
    // itself is reset.
    windows_.clear();
    tickCallbacks_.clear();
    context_.reset();
    living_ = nullptr;
}

Application* Application::instance() noexcept { return living_; }

Application& Application::living() {
    if (!living_) throw RenderException(5, "No application exists");
    return *living_;
}

void Application::run() {
    LoopEnd end;
    while (runFrame()) {
    }
}

bool Application::runFrame() {
    auto closing = [this] {
        return std::any_of(windows_.begin(), windows_.end(), [](const auto& window) { return window->closeRequested(); });
    };
    if (windows_.empty()) return false;
    for (const auto& window : windows_) window->getBackend().pollEvents();
    // Close requests raised by the events just polled end the loop before any queued closure, tick
    // callback or render runs.
    if (closing()) return false;
    detail::MainThreadQueue::instance().runPending();
    runTickCallbacks();
    // The loop uses indexes, so it stays valid if windows_ grows while it runs; a window added
    // during the loop is also rendered in this pass.
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window& window = *windows_[i];
        window.renderFrame(window.getBackend().frameTime());
    }
    // Checked again so that a close requested during rendering ends the loop now, without polling
    // one more frame.
    return !closing();
}

// A callback may unregister itself or others while running: indexes, and a copy of the one running.
void Application::runTickCallbacks() {
    for (std::size_t i = 0; i < tickCallbacks_.size(); ++i) {
        const std::function<void()> callback = tickCallbacks_[i].second;
        if (callback) callback();
    }
}

void Application::setVSync(bool enabled) {
    Application& app = living();
    app.vsync_ = enabled;
    for (const auto& window : app.windows_) window->getBackend().setVSync(enabled);
}

Window* Application::createWindow(const std::string& title, int width, int height, std::uint32_t flags) {
    Application& app = living();
    auto window = std::make_unique<Window>(title, width, height, flags);
    // The context builds the back-end for this particular window, and the window gets the
    // application-wide vsync setting at once, so windows created before and after setVSync agree.
    window->attachBackend(app.context_->createWindowBackend(*window));
    window->getBackend().setVSync(app.vsync_);
    app.windows_.push_back(std::move(window));
    return app.windows_.back().get();
}

void Application::registerTickCallback(const void* owner, std::function<void()> callback) {
    living().tickCallbacks_.emplace_back(owner, std::move(callback));
}

// Tolerates a missing application: owners unregister from their destructors.
void Application::unregisterTickCallback(const void* owner) {
    if (!living_) return;
    auto& callbacks = living_->tickCallbacks_;
    // Every entry with this owner is removed, so an owner that registered several callbacks loses
    // all of them in one call.
    std::erase_if(callbacks, [owner](const auto& entry) { return entry.first == owner; });
}

void Application::dispatchToMainThread(std::function<void()> closure) {
    // When the queue is closed, post returns false and the closure is dropped without running; the
    // result is not passed on to the caller.
    detail::MainThreadQueue::instance().post(std::move(closure));
}

}  // namespace korvel::ui
