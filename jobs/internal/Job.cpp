#include "jobs/internal/Job.h"

#include "jobs/FormatTraits.h"
#include "jobs/ZstdFrames.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace coffrix {
namespace {

int ThreadCount(int wanted)
{
    if (wanted > 0)
        return wanted;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The piece size a new file in `form` is cut into, unless a caller asks
// for another.
std::size_t PieceSize(std::size_t wanted, CompressedForm form)
{
    if (wanted > 0)
        return std::min(wanted, kMaxMemberContent);
    switch (form) {
    case CompressedForm::GzipMembers:
        return kPieceSize;
    case CompressedForm::ZstdFrames:
        return kFramePieceSize;
    }
    return kPieceSize;  // not reached: every value is answered above
}

}  // namespace

Job::Job(const QByteArray& chosen, JobPassword& password, const JobSeeds& jobSeeds, Random& generator,
         const ProgressFn& report, const JobOptions& options)
    : seeds(jobSeeds), random(generator), format(options.format), cost(options.cost),
      strongVersion(options.strongVersion), frameLevel(options.frameLevel), mostCost(options.mostCost), progress(report),
      files(options.faults),
      threads(ThreadCount(options.threads)),
      pieceSize(PieceSize(options.pieceSize, NewFileForm(options.format, options.strongVersion))),
      depth(2 * static_cast<std::size_t>(ThreadCount(options.threads))), replace(options.replace),
      keepSource(options.keepSource), leaveOutUnreadable(options.leaveOutUnreadable),
      run(options.run), password_(password)
{
    outcome.chosen = chosen;
    // A stop requested before the job began cancels it at once.
    stopRequest_.emplace(options.stop, std::function<void()>([this] { Cancel(); }));
}

Job::~Job()
{
    // Unregisters the stop request first: it must not reach a job that is going away.
    stopRequest_.reset();
    SpendPassword();
}

void Job::SpendPassword()
{
    if (!std::exchange(passwordSpent_, true))
        password_.Spend();
}

bool Job::Fail(JobStatus status, const QByteArray& path, const QString& reason)
{
    {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = Failure{status, path, reason};
    }
    halt_.request_stop();
    return false;
}

bool Job::Fail(const FileError& error)
{
    return Fail(error.status, error.path, error.reason);
}

void Job::FailWith(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        Fail(JobStatus::OutOfResources, outcome.chosen, QStringLiteral("there is not enough memory"));
    } catch (const std::system_error& e) {
        Fail(JobStatus::OutOfResources, outcome.chosen, QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        Fail(JobStatus::InternalError, outcome.chosen, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Fail(JobStatus::InternalError, outcome.chosen, QStringLiteral("an unknown failure"));
    }
}

void Job::Cancel()
{
    // Recorded under the same lock BeginCommit takes: either the stop comes
    // first and nothing is committed, or the commit does and the stop is
    // too late to matter.
    {
        std::lock_guard lock(mutex_);
        if (committing_)
            return;
        if (!failure_)
            failure_ = Failure{JobStatus::Cancelled, outcome.chosen, QStringLiteral("stopped on request")};
    }
    halt_.request_stop();
}

bool Job::BeginCommit()
{
    std::lock_guard lock(mutex_);
    if (failure_)
        return false;
    committing_ = true;
    return true;
}

void Job::FaultPoint(FaultSite site)
{
    if (site != FaultSite::None && site == files.Seams().allocationFails
        && allocationPasses_.fetch_add(1) + 1 == files.Seams().allocationPass)
        throw std::bad_alloc();
    if (site != FaultSite::None && site == files.Seams().somethingThrows && !somethingThrown_.exchange(true))
        throw std::logic_error("an unforeseen failure");
}

bool Job::ThreadMayStart()
{
    const int allowed = files.Seams().threadsThatStart;
    return allowed < 0 || threadsStarted_.fetch_add(1) < allowed;
}

JobOutcome Job::Finish(bool succeeded)
{
    std::lock_guard lock(mutex_);
    JobOutcome result = outcome;
    if (failure_) {
        result.status = failure_->status;
        result.path = failure_->path;
        result.reason = failure_->reason;
    } else if (!succeeded) {
        // A step that stopped without saying why.
        result.status = JobStatus::InternalError;
        result.path = outcome.chosen;
        result.reason = QStringLiteral("a step ended without a reason");
    } else {
        result.status = JobStatus::Success;
    }
    return result;
}

}  // namespace coffrix
