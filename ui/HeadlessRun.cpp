// Jobs without windows, run one after another: see ui/HeadlessRun.h.
#include "ui/HeadlessRun.h"
#include "jobs/BatchRun.h"
#include "jobs/FormatTraits.h"
#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/StopSignals.h"


#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace coffrix {
namespace {

// Progress on a terminal: the stage and its percentage on one line, after
// `counter` ("[2/5] ") for one of several files, and a folder's count of
// files read; or with `timing`, each stage's time when it ends and, for a
// folder, how often the job reported and the longest it went without a
// report (from its start to its end), in all and once its key was made.
class ProgressLine {
public:
    ProgressLine(bool timing, bool quiet, QString counter)
        : timing_(timing), terminal_(!quiet && ::isatty(STDERR_FILENO) == 1), counter_(std::move(counter))
    {
        clock_.start();
        sinceReport_.start();
    }

    ProgressFn Fn()
    {
        if (!timing_ && !terminal_)
            return {};
        return [this](const JobProgress& report) {
            if (timing_) {
                NoteReport(report.stage);
                ++reports_;
            }
            if (timing_ && current_ != report.stage) {
                EndStage();
                current_ = report.stage;
            }
            if (terminal_ && !timing_) {
                QString line = QStringLiteral("%1%2 %3%")
                                   .arg(counter_, StageCaption(report.stage).leftJustified(17))
                                   .arg(report.percent, 3);
                if (report.itemsTotal > 0)
                    line += QStringLiteral(" \u2014 ") + FileCountText(report.stage, report.itemsDone, report.itemsTotal);
                // What a shorter line leaves of a longer one is cleared.
                const qsizetype longest = std::max(longest_, line.size());
                std::fprintf(stderr, "\r%s", qPrintable(line.leftJustified(longest)));
                std::fflush(stderr);
                longest_ = longest;
            }
        };
    }

    // `folder`: the job was on a folder; with `timing`, its reports are
    // summed up as well.
    void End(bool folder)
    {
        EndStage();
        if (timing_ && folder) {
            NoteReport(current_);
            std::fprintf(stderr, "%-17s %8lld reports, longest gap %lld ms (ending in %s), %lld ms after the key\n",
                         "Progress", static_cast<long long>(reports_), static_cast<long long>(longestGap_),
                         gapEnd_ ? qPrintable(StageCaption(*gapEnd_)) : "no stage",
                         static_cast<long long>(longestAfterKey_));
        }
        if (longest_ > 0)
            std::fprintf(stderr, "\r%s\r", qPrintable(QString(longest_, QLatin1Char(' '))));
    }

private:
    // A report in `stage` (or the job's end): the gap since the one before,
    // or since the job began, ends here. Argon2id reports nothing while it
    // runs, so the gaps that begin after the key are also kept apart.
    void NoteReport(std::optional<JobStage> stage)
    {
        const qint64 gap = sinceReport_.restart();
        if (gap > longestGap_) {
            longestGap_ = gap;
            gapEnd_ = stage;
        }
        if (current_ && *current_ != JobStage::PreparingKey && *current_ != JobStage::CheckingPassword)
            longestAfterKey_ = std::max(longestAfterKey_, gap);
    }

    void EndStage()
    {
        if (timing_ && current_)
            std::fprintf(stderr, "%-17s %8.3f s\n", qPrintable(StageCaption(*current_)), static_cast<double>(clock_.restart()) / 1000.0);
    }

    bool timing_;
    bool terminal_;
    QString counter_;
    qsizetype longest_ = 0;  // of the lines shown
    QElapsedTimer clock_;
    std::optional<JobStage> current_;
    QElapsedTimer sinceReport_;
    qint64 reports_ = 0;
    qint64 longestGap_ = 0;
    qint64 longestAfterKey_ = 0;  // of the gaps that began after the key's stage
    std::optional<JobStage> gapEnd_;  // the stage of the report that ended the longest gap
};

// Standard output is a pipe whose reader has gone (`| head`, a pager
// quit): writing to it failed for that alone.
bool ReaderGone()
{
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

}  // namespace

namespace {

// The command line's side of a run: its refusals and failures each one
// line on standard error, its answers from the options, its password read
// once, and each job run with SIGINT and SIGTERM as Cancel.
BatchCalls HeadlessCalls(const HeadlessJob& run, const PasswordReader& read, Random& random, JobSeeds& seeds,
                         float loadTimer, std::stop_source& stop)
{
    const bool classic = run.mode == JobMode::Encrypt && TraitsOf(run.options.format).takesSeeds;
    BatchCalls calls;
    calls.encryptAgain = [&run](const JobPlan&) { return run.force ? BatchAnswer::Go : BatchAnswer::Refuse; };
    calls.replace = [&run](const JobPlan&) { return run.options.replace ? BatchAnswer::Go : BatchAnswer::Refuse; };
    calls.unreadable = [&run](const JobPlan&) {
        return run.options.leaveOutUnreadable ? BatchAnswer::Go : BatchAnswer::Refuse;
    };
    calls.refused = [&run](const std::vector<JobOutcome>& refusals, std::size_t) {
        for (const JobOutcome& refusal : refusals)
            Say(run.program, OutcomeMessage(refusal));
    };
    calls.password = [&run, &read, &random, classic](const std::vector<FileFormat>& formats,
                                                     const std::vector<BatchFile>& files) {
        const QString what = PasswordPromptWords(run.mode, classic, ShownPath(files.front().plan.Look().chosen),
                                                 static_cast<int>(files.size()));
        std::optional<SecretBytes> bytes = read(RuleFor(formats), what);
        if (!bytes)
            return std::optional<JobPassword>();
        QString problem;
        std::optional<JobPassword> password = JobPasswordFromUtf8(bytes->Bytes(), formats, random, problem, UseFor(run.mode));
        bytes->Wipe();
        if (!password)
            Say(run.program, problem);
        else if (classic)
            Say(run.program, ClassicPasswordWarning());
        return password;
    };
    // Fresh seeds for every classic file, unless the run fixed them.
    calls.seeds = [&run, &random, &seeds, classic, loadTimer](const BatchStep&) -> const JobSeeds& {
        if (classic && !(run.seed1 && run.seed2))
            MakeJobSeeds(seeds, random, loadTimer, SystemSeedSources());
        return seeds;
    };
    calls.run = [&run, &stop](const BatchStep& step, const BatchWork& work) {
        const QString counter =
            step.count > 1 ? QStringLiteral("[%1/%2] ").arg(step.index + 1).arg(step.count) : QString();
        ProgressLine progress(run.timing, run.quiet, counter);
        const ProgressFn shown = progress.Fn();
        const ProgressFn report = !run.watch ? shown : [&](const JobProgress& told) {
            if (shown)
                shown(told);
            run.watch(told);
        };
        JobOutcome outcome;
        {
            StopOnSignals watch(stop);
            outcome = work(report, stop.get_token());
        }
        progress.End(outcome.folder || outcome.folderItems >= 0);
        SayIfSecretsUnlocked(run.program);
        return outcome;
    };
    calls.ended = [&run](const JobOutcome& outcome, const BatchStep&) {
        // A reader that stopped reading wanted no more: nothing to say.
        const bool readerGone = outcome.status == JobStatus::WriteFailed && run.places.toStandardOutput && ReaderGone();
        if (!outcome.Succeeded() && !readerGone)
            Say(run.program, OutcomeMessage(outcome));
        // A folder that left something where it was says what, quiet or not.
        else if (outcome.Succeeded() && outcome.folder
                 && (outcome.changedEntries > 0 || !outcome.skippedEntries.empty() || !outcome.mountPoints.empty()
                     || !outcome.unreadableEntries.empty()))
            Say(run.program, SuccessLine(outcome));
    };
    return calls;
}

}  // namespace

int RunHeadless(const HeadlessJob& run, const PasswordReader& read, float loadTimer)
{
    Random random;
    JobSeeds seeds;
    if (run.mode == JobMode::Encrypt && TraitsOf(run.options.format).takesSeeds && run.seed1 && run.seed2)
        seeds = {*run.seed1, *run.seed2};
    std::stop_source stop;
    const BatchCalls calls = HeadlessCalls(run, read, random, seeds, loadTimer, stop);
    const BatchResult result = RunBatch({run.mode, run.paths, run.places, run.options}, random, calls);
    if (result.planned == 0 || result.abandoned)
        return kExitFailure;
    if (result.wrongPassword) {
        std::fprintf(stderr, "%s\n", qPrintable(InvalidPasswordMessage()));
        return kExitWrongPassword;
    }
    if (result.openedClassic && result.openedStrong)
        Say(run.program, SharedPasswordWarning());
    const std::size_t failed = result.Unsuccessful();
    if (failed > 0 && result.done + failed > 1)
        Say(run.program, BatchSummary(static_cast<int>(result.done), static_cast<int>(result.done + failed)));
    return failed == 0 ? kExitDone : kExitFailure;
}

}  // namespace coffrix
