#pragma once

// SIGTERM and SIGINT (a service manager, a logout, Ctrl+C in the terminal)
// close the window like its close button, so shut-down runs its usual order
// and the exit status stays 0. A second one, of either kind, ends the process
// with the signal's default action, for when shut-down itself does not end.
void watchTerminationSignals();
bool terminationRequested() noexcept;
