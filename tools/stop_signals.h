#pragma once

#include <chrono>

namespace vornctl {

/// Takes the user's stop requests away from their default effect, for a verb that runs until
/// Ctrl+C: SIGINT and SIGTERM on POSIX (blocked in the calling thread and in every thread it
/// starts afterwards), the console's Ctrl+C, Ctrl+Break and close on Windows. Call it before the
/// bus or the network starts a thread; later calls change nothing.
void blockStopSignals();

/// Waits up to `bound` for a stop request; true once one has come.
bool waitForStop(std::chrono::milliseconds bound);

/// Whether standard output is a terminal (a console on Windows).
bool stdoutIsTerminal();

}  // namespace vornctl
