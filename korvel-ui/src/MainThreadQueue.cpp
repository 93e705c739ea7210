/*
 * A single process-wide queue of closures shared across threads, with every access to its state
 * taken under one mutex. post appends a closure only while the queue is open. runPending swaps the
 * whole pending list out under the lock and runs it after releasing the lock, so running closures
 * can post again. close swaps the list out in the same way and drops it unrun.
 */
#include "MainThreadQueue.h"

namespace korvel::ui::detail {

MainThreadQueue& MainThreadQueue::instance() {
    static MainThreadQueue queue;
    return queue;
}

void MainThreadQueue::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

// Dropped closures are destroyed outside the lock: their captures may post again.
void MainThreadQueue::close() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(pending_);
    }
}

bool MainThreadQueue::post(std::function<void()> closure) {
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            pending_.push_back(std::move(closure));
            return true;
        }
    }
    return false;
}

void MainThreadQueue::runPending() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping out the list means the closures run without the lock held; anything they post
        // waits for the next call.
        batch.swap(pending_);
    }
    for (auto& closure : batch) {
        if (closure) closure();
    }
}

}  // namespace korvel::ui::detail
