/*
 * Records a SIGTERM or SIGINT in a flag that terminationRequested lets the program poll, instead
 * of ending at once.
 */
#include "TerminationSignal.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t requested = 0;

extern "C" void onTerminationSignal(int) { requested = 1; }
}  // namespace

void watchTerminationSignals() {
    // Zero-initialised, so sa_flags is empty.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool terminationRequested() noexcept { return requested != 0; }
