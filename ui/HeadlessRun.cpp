// Jobs without windows, run one after another: see ui/HeadlessRun.h.
#include "ui/HeadlessRun.h"

#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/StopSignals.h"

#include <QElapsedTimer>

#include <cstdio>
#include <unistd.h>

namespace coffrix {
namespace {

// Progress on a terminal: the stage and its percentage on one line, after
// `counter` ("[2/5] ") for one of several files; or with `timing`, each
// stage's time when it ends.
class ProgressLine {
public:
    ProgressLine(bool timing, QString counter)
        : timing_(timing), terminal_(::isatty(STDERR_FILENO) == 1), counter_(std::move(counter))
    {
        clock_.start();
    }

    ProgressFn Fn()
    {
        if (!timing_ && !terminal_)
            return {};
        return [this](JobStage stage, int percent) {
            if (timing_ && current_ != stage) {
                EndStage();
                current_ = stage;
            }
            if (terminal_ && !timing_) {
                std::fprintf(stderr, "\r%s%-17s %3d%%", qPrintable(counter_), qPrintable(StageCaption(stage)), percent);
                std::fflush(stderr);
                shown_ = true;
            }
        };
    }

    void End()
    {
        EndStage();
        if (shown_)
            std::fputs("\r                                  \r", stderr);
    }

private:
    void EndStage()
    {
        if (timing_ && current_)
            std::fprintf(stderr, "%-17s %8.3f s\n", qPrintable(StageCaption(*current_)), static_cast<double>(clock_.restart()) / 1000.0);
    }

    bool timing_;
    bool terminal_;
    QString counter_;
    bool shown_ = false;
    QElapsedTimer clock_;
    std::optional<JobStage> current_;
};


}  // namespace

std::vector<JobPlan> LookAhead(const HeadlessJob& job)
{
    // Every plan but the first lets go of its descriptors until its turn:
    // a run of thousands of files would need thousands of them.
    std::vector<JobPlan> looked;
    looked.reserve(job.paths.size());
    for (const QByteArray& path : job.paths) {
        looked.emplace_back(job.mode, path, job.places, job.options.mostCost);
        if (looked.size() > 1)
            looked.back().Release();
    }
    std::vector<JobPlan*> all;
    for (JobPlan& plan : looked)
        all.push_back(&plan);
    LookAtRun(all);

    std::vector<JobPlan> plans;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        JobPlan& plan = looked[i];
        const QByteArray& path = job.paths[i];
        JobOutcome refusal = plan.Look();
        if (refusal.Succeeded() && job.mode == JobMode::Encrypt && !job.places.fromStandardInput && !job.force
            && HasVltEnding(path)) {
            refusal.status = JobStatus::LooksEncrypted;
            refusal.path = path;
        }
        // As the windows do: an output in the way is told before the
        // password is asked for. The job looks again when it names it.
        if (refusal.Succeeded() && plan.OutputExists() && !job.options.replace) {
            refusal.status = JobStatus::OutputExists;
            refusal.path = refusal.output;
        }
        if (!refusal.Succeeded()) {
            Say(job.program, OutcomeMessage(refusal));
            continue;
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::vector<FileFormat> FormatsOf(const HeadlessJob& job, const std::vector<JobPlan>& plans)
{
    if (job.mode == JobMode::Encrypt)
        return {job.options.format};
    std::vector<FileFormat> formats;
    for (const JobPlan& plan : plans)
        formats.push_back(plan.Look().format);
    return formats;
}

int RunHeadless(const HeadlessJob& run, std::vector<JobPlan>& plans, SecretBytes passwordBytes,
                std::size_t refused, float loadTimer)
{
    Random random;
    JobSeeds seeds;
    const bool encrypt = run.mode == JobMode::Encrypt;
    const bool classic = encrypt && run.options.format == FileFormat::Classic;
    if (classic && run.seed1 && run.seed2)
        seeds = {*run.seed1, *run.seed2};
    QString problem;
    std::optional<JobPassword> password =
        JobPasswordFromUtf8(passwordBytes.Bytes(), FormatsOf(run, plans), random, problem);
    passwordBytes.Wipe();
    if (!password) {
        Say(run.program, problem);
        return kExitFailure;
    }
    password->SetUses(static_cast<int>(plans.size()));
    if (classic)
        Say(run.program, ClassicPasswordWarning());

    std::stop_source stop;
    RunOutputs made;
    JobOptions options = run.options;
    options.stop = stop.get_token();
    options.run = &made;
    std::size_t done = 0;
    std::size_t failed = refused;
    bool openedClassic = false, openedStrong = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // Fresh seeds for every classic file; the first check of a
        // decryption decides the password.
        if (classic && !(run.seed1 && run.seed2))
            MakeJobSeeds(seeds, random, loadTimer, SystemSeedSources());
        const QString counter = plans.size() > 1 ? QStringLiteral("[%1/%2] ").arg(i + 1).arg(plans.size()) : QString();
        ProgressLine progress(run.timing, counter);
        const ProgressFn shown = progress.Fn();
        const ProgressFn report = !run.watch ? shown : [&](JobStage stage, int percent) {
            if (shown)
                shown(stage, percent);
            run.watch(stage, percent);
        };
        JobOutcome outcome;
        {
            StopOnSignals watch(stop);
            outcome = encrypt ? EncryptFile(plans[i], *password, seeds, random, report, options)
                              : DecryptFile(plans[i], *password, random, report, options);
        }
        progress.End();
        SayIfSecretsUnlocked(run.program);
        if (outcome.Succeeded()) {
            ++done;
            if (!encrypt)
                (outcome.format == FileFormat::Classic ? openedClassic : openedStrong) = true;
            continue;
        }
        ++failed;
        if (outcome.status == JobStatus::WrongPassword && done == 0 && failed == refused + 1) {
            std::fprintf(stderr, "%s\n", qPrintable(InvalidPasswordMessage()));
            return kExitWrongPassword;
        }
        Say(run.program, OutcomeMessage(outcome));
        if (outcome.status == JobStatus::Cancelled) {
            failed += plans.size() - i - 1;
            break;
        }
    }
    if (openedClassic && openedStrong)
        Say(run.program, SharedPasswordWarning());
    if (failed > 0 && done + failed > 1)
        Say(run.program, BatchSummary(static_cast<int>(done), static_cast<int>(done + failed)));
    return failed == 0 ? kExitDone : kExitFailure;
}

}  // namespace coffrix
