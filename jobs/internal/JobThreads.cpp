/*
 * Starts a job's threads so that anything a body throws, and any failure to start one, becomes the
 * job's failure, and joins them on destruction. Signal's wait ends on the signal, the timeout or
 * the job's halt, whichever comes first.
 */
#include "jobs/internal/JobThreads.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace coffrix {
namespace {

void CannotStart(Job& job, const QString& why)
{
    job.Fail(JobStatus::OutOfResources, job.outcome.chosen, QStringLiteral("could not start a thread: %1").arg(why));
}

}  // namespace

JobThread::JobThread(Job& job, FaultSite site, std::function<void()> body)
{
    // A test fault refuses the thread, and the job fails as the system would on EAGAIN; thread_
    // stays unjoinable, so Join then does nothing.
    if (!job.ThreadMayStart()) {
        CannotStart(job, QString::fromLocal8Bit(std::strerror(EAGAIN)));
        return;
    }
    try {
        // The body holds the job by reference, so the job must outlive this JobThread, whose
        // destructor joins.
        thread_ = std::thread([&job, site, body = std::move(body)] {
            try {
                job.FaultPoint(site);
                body();
            } catch (...) {
                job.FailWith(std::current_exception());
            }
            // The system keeps an ended thread's stack for the next one.
            ClearStack();
        });
    } catch (const std::system_error& e) {
        CannotStart(job, QString::fromLocal8Bit(std::strerror(e.code().value())));
    } catch (...) {
        job.FailWith(std::current_exception());
    }
}

JobThread::~JobThread()
{
    Join();
}

void JobThread::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void Signal::Set()
{
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
}

bool Signal::WaitFor(Job& job, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate's last value is returned: a halt or a timeout before Set gives false, and a
    // Set made earlier gives true at once.
    return changed_.wait_for(lock, job.HaltToken(), timeout, [&] { return set_; });
}

}  // namespace coffrix
