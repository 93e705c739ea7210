#pragma once
#include <functional>
#include <mutex>
#include <vector>

namespace korvel::ui::detail {

// Closures handed to the main thread from any thread. Accepts work only while
// open, that is while a main loop may still run it.
class MainThreadQueue {
public:
    static MainThreadQueue& instance();

    void open();
    // Refuses further work and drops what is waiting, unrun.
    void close();
    // False (and the closure dropped) when closed.
    bool post(std::function<void()> closure);
    // Runs what was posted before the call; later posts wait for the next call.
    void runPending();

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> pending_;
};

}  // namespace korvel::ui::detail
