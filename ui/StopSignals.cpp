#include "ui/StopSignals.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>

namespace coffrix {
namespace {

// Set by SIGINT and SIGTERM once the password is asked for: they cancel.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void NoteStopSignal(int signal)
{
    gStopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// The signals end the program again (when no watcher can turn them into
// a stop request).
void ReleaseStopSignals()
{
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == NoteStopSignal)
            std::signal(signal, SIG_DFL);
    }
}

}  // namespace

// No SA_RESTART: a signal also ends an open() that waits (a FIFO).
void CatchStopSignals()
{
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

bool StopSignalCame()
{
    return gStopSignal != 0;
}

// The signals are let in only while waiting, so that none can come between
// the look at the flag and the wait, and be missed.
bool WaitForInput(int fd)
{
    sigset_t stops;
    sigset_t open;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &open);
    pollfd input{fd, POLLIN, 0};
    int ready = -1;
    errno = EINTR;
    while (!gStopSignal) {
        ready = ::ppoll(&input, 1, nullptr, &open);
        if (ready >= 0 || errno != EINTR)
            break;
    }
    const int pollError = errno;
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    errno = pollError;
    return ready > 0;
}

StopOnSignals::StopOnSignals(std::stop_source& stop)
{
    sigemptyset(&signals_);
    for (const int signal : kStopSignals)
        sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
    if (gStopSignal)  // came while the password was read
        stop.request_stop();
    try {
        watcher_ = std::thread([this, &stop] {
            const timespec tick{0, 100'000'000};
            while (!done_) {
                if (sigtimedwait(&signals_, nullptr, &tick) > 0 && !done_)
                    stop.request_stop();
            }
        });
    } catch (...) {
        // Without a watcher a signal must still end the program.
        ReleaseStopSignals();
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
}

StopOnSignals::~StopOnSignals()
{
    done_ = true;
    if (watcher_.joinable()) {
        // Wakes the watcher now rather than at its next tick: a signal to
        // that thread alone, which it takes as the end.
        pthread_kill(watcher_.native_handle(), SIGTERM);
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
}

}  // namespace coffrix
