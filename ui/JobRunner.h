// Runs a job off the window's thread and waits for it without freezing the
// windows: progress arrives on the window's thread through queued calls,
// and a stop request reaches the job through its stop token.
#pragma once

#include "jobs/FileJobs.h"
#include "jobs/JobOutcome.h"

#include <QObject>

#include <functional>
#include <stop_token>

namespace coffrix {

class JobRunner : public QObject {
    Q_OBJECT
public:
    using Work = std::function<JobOutcome(const ProgressFn& progress, std::stop_token stop)>;
    using Shown = std::function<void(const JobProgress& report)>;

    // `faults`, when given, may keep the job's thread from starting (a
    // test's JobFaults::threadsThatStart of 0).
    explicit JobRunner(const JobFaults* faults = nullptr) : faults_(faults) {}

    // Runs `work` on a thread of its own and returns its outcome once it
    // ends; the windows are served meanwhile. `shown` is called on this
    // object's thread, and never after Run has returned. A thread that
    // cannot be started is reported as the job's outcome, on the files
    // `look` names (the job's plan's look).
    JobOutcome Run(const Work& work, const Shown& shown, const JobOutcome& look);

    // Asks the running job to stop; it then ends as Cancelled.
    void RequestStop();

private:
    const JobFaults* faults_;
    std::stop_source stop_;
};

}  // namespace coffrix
