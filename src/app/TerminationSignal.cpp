#include "app/TerminationSignal.h"

#include <atomic>
#include <csignal>

namespace {
// Read by the main thread's tick and written in the handler: lock-free, so both are safe.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void restoreDefaultActions() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

extern "C" void onTerminationSignal(int) {
    requested.store(true);
    // The next one is not caught: it ends the process.
    restoreDefaultActions();
}
}  // namespace

void watchTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Both are blocked while the handler runs, so a second one waits until the default is back.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool terminationRequested() noexcept { return requested.load(); }
