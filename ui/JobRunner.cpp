#include "ui/JobRunner.h"

#include <QEventLoop>
#include <QPointer>

#include <cstring>
#include <system_error>
#include <thread>

namespace coffrix {

JobOutcome JobRunner::Run(const Work& work, const Shown& shown, const JobOutcome& look)
{
    stop_ = std::stop_source();
    // The receiver of the queued calls lives only as long as this run, so
    // a call still queued when the job ends is dropped with it.
    QObject relay;
    const ProgressFn progress = [&relay, shown](const JobProgress& report) {
        QMetaObject::invokeMethod(&relay, [shown, report] { shown(report); }, Qt::QueuedConnection);
    };
    QEventLoop wait;
    JobOutcome outcome;
    std::thread thread;
    try {
        if (faults_ && faults_->threadsThatStart == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread([&] {
            outcome = work(progress, stop_.get_token());
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        outcome = look;
        outcome.status = JobStatus::OutOfResources;
        outcome.path = look.chosen;
        outcome.reason = QStringLiteral("could not start a thread: %1").arg(QString::fromLocal8Bit(e.what()));
        return outcome;
    }
    wait.exec();
    thread.join();
    return outcome;
}

void JobRunner::RequestStop()
{
    stop_.request_stop();
}

}  // namespace coffrix
