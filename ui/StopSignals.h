// SIGINT and SIGTERM as Cancel for the command line. From the password on
// they no longer kill the program: a wait for input ends, so that the
// terminal gets its echo back, and a job stops as if Cancel were pressed.
// A signal the program was started ignoring (a background job of a script)
// stays ignored.
#pragma once

#include <stop_token>

#include <atomic>
#include <csignal>
#include <thread>

namespace coffrix {

// The signals are caught from now on.
void CatchStopSignals();

// True once a stop signal has come.
bool StopSignalCame();

// Waits until `fd` has input (or its end); false when a stop signal comes
// first, or the wait fails (errno tells).
bool WaitForInput(int fd);

// Blocks SIGINT and SIGTERM in every thread started while it lives (the
// job's), and turns them into a stop request, also one that came before.
class StopOnSignals {
public:
    explicit StopOnSignals(std::stop_source& stop);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    sigset_t signals_{};
    sigset_t saved_{};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace coffrix
