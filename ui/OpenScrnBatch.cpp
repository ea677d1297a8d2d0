// The main window's jobs: the files looked at, the questions asked of
// them, the password, and the jobs run one after another while the
// progress window shows how they go.
#include "ui/OpenScrn.h"
#include "jobs/BatchRun.h"
#include "jobs/FormatTraits.h"
#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/DelayForm.h"
#include "ui/FileNames.h"
#include "ui/JobRunner.h"
#include "ui/JobText.h"
#include "ui/Validation.h"


#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QCheckBox>

#include <algorithm>

namespace coffrix {
namespace {

// The path a message's details give for `outcome`: the file it concerns.
QString DetailOf(const JobOutcome& outcome)
{
    return ShownPath(outcome.path.isEmpty() ? outcome.chosen : outcome.path) + QLatin1Char('\n');
}

}  // namespace

std::optional<JobPassword> OpenScrn::AskPassword(JobMode mode, const std::vector<FileFormat>& formats,
                                                 const std::vector<BatchFile>& files)
{
    if (!validation_)
        validation_ = std::make_unique<Validation>(random_);
    const bool classic = mode == JobMode::Encrypt
        && std::any_of(formats.begin(), formats.end(), [](FileFormat f) { return TraitsOf(f).weak; });
    // Its line says which job the password is for: a run of files to
    // encrypt and to decrypt asks once for each.
    const QString name = QFileInfo(ShownPath(files.front().plan.Look().chosen)).fileName();
    const int count = static_cast<int>(files.size());
    validation_->SetJob([=](int length) { return PasswordJobLine(mode, classic, ElideMiddle(name, length), count); });
    for (;;) {
        if (!validation_->Ask(formats, Validation::Entry::First, UseFor(mode)))
            return std::nullopt;
        std::optional<JobPassword> first = validation_->TakePassword();
        if (mode == JobMode::Decrypt)
            return first;
        // A classic file gives its password away: said before it is
        // confirmed, and No abandons the job.
        if (classic && !desktop_.Ask(nullptr, QStringLiteral("Coffrix"), ClassicPasswordQuestion()))
            return std::nullopt;
        // One typing error would make the new file impossible to open: the
        // password is typed twice, and the two must be the same.
        if (!validation_->Ask(formats, Validation::Entry::Confirmation, UseFor(mode)))
            return std::nullopt;
        const std::optional<JobPassword> again = validation_->TakePassword();
        if (first && again && first->SameAs(*again))
            return first;
        desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), PasswordsDifferMessage(), Desktop::Tone::Warning);
    }
}

// What the window shows of a run while it goes: the progress window, from
// the first job on, and the failures, told together at the end.
struct OpenScrn::RunShown {
    std::unique_ptr<DelayForm> delay;
    QElapsedTimer took;
    QStringList failures;
    QString details;
};

std::optional<OpenScrn::RunNews> OpenScrn::RunFiles(JobMode mode, const std::vector<QByteArray>& paths)
{
    if (paths.empty())
        return std::nullopt;
    // The dialog starts in the folder of the last file worked on.
    lastFolder_ = QFileInfo(ShownPath(paths.back())).absolutePath();
    BatchJobs jobs{mode, paths, {}, jobOptions_};
    // A folder chosen, given or dropped to encrypt goes into one .vlt.
    jobs.places.folders = mode == JobMode::Encrypt;
    // The box counts only where it can be changed: with "Encrypt a Folder"
    // chosen it is greyed out, and folders are written strong.
    jobs.options.format =
        classicOption_->isEnabled() && classicOption_->isChecked() ? FileFormat::Classic : FileFormat::Strong;
    RunShown shown;
    const BatchResult result = RunBatch(jobs, random_, WindowCalls(mode, shown));
    if (shown.delay)
        shown.delay->hide();
    // The first file's check decides the password: a wrong one ends the
    // program, before any file is touched.
    if (result.wrongPassword) {
        desktop_.ShowMessage(nullptr, InvalidPasswordTitle(), InvalidPasswordMessage(), Desktop::Tone::Error);
        EndProgram();
        return std::nullopt;
    }
    if (!shown.failures.isEmpty())
        Report(result.planned == 1 ? shown.failures.front()
                                   : FailuresMessage(shown.failures, static_cast<int>(result.planned)),
               shown.details.trimmed());
    return NewsOf(mode, result, shown.took.isValid() ? shown.took.elapsed() : 0);
}

std::optional<OpenScrn::RunNews> OpenScrn::NewsOf(JobMode mode, const BatchResult& result, qint64 tookMs)
{
    const int total = static_cast<int>(result.planned);
    const int done = static_cast<int>(result.done);
    const JobOutcome last = result.last;
    // A cancel is said on the line, as a result is: the user asked for it,
    // and needs no box to close.
    if (result.cancelled) {
        const NamingLine line = [=](int length) { return CancelledLine(last, done, total, length); };
        return RunNews{line, line, 0, true};
    }
    if (done == 0)
        return std::nullopt;
    if (total > 1) {
        const NamingLine line = [=](int) { return BatchLine(mode == JobMode::Encrypt, done, total); };
        return RunNews{line, line, tookMs};
    }
    return RunNews{[=](int length) { return SuccessLine(last, length); },
                   [=](int length) { return ShortSuccessLine(last, length); }, tookMs};
}

BatchCalls OpenScrn::WindowCalls(JobMode mode, RunShown& shown)
{
    const auto nameOf = [](const QByteArray& path) {
        return ElideMiddle(QFileInfo(ShownPath(path)).fileName(), kShownNameLength);
    };
    // Each question is the user's: No leaves the file out and says nothing.
    const auto ask = [this](const QString& question) {
        return desktop_.Ask(this, QStringLiteral("Coffrix"), question) ? BatchAnswer::Go : BatchAnswer::Skip;
    };
    BatchCalls calls;
    calls.costTooHigh = [=](const JobPlan& plan) {
        return ask(CostQuestion(nameOf(plan.Look().chosen), plan.Look().cost));
    };
    calls.encryptAgain = [=](const JobPlan& plan) { return ask(EncryptAgainQuestion(nameOf(plan.Look().chosen))); };
    calls.replace = [=](const JobPlan& plan) { return ask(ReplaceQuestion(nameOf(plan.Look().output))); };
    calls.unreadable = [=](const JobPlan& plan) { return ask(UnreadableQuestion(plan.Look(), kShownNameLength)); };
    calls.refused = [this](const std::vector<JobOutcome>& refusals, std::size_t files) {
        QStringList said;
        QString details;
        for (const JobOutcome& refusal : refusals) {
            said << OutcomeMessage(refusal, kShownNameLength);
            details += DetailOf(refusal);
        }
        Report(files == 1 ? said.front() : FailuresMessage(said, static_cast<int>(files)), details.trimmed());
    };
    calls.mixedFormats = [this](int classic, int strong) {
        return desktop_.Ask(this, QStringLiteral("Coffrix"), MixedFormatsQuestion(classic, strong));
    };
    calls.password = [this, mode](const std::vector<FileFormat>& formats, const std::vector<BatchFile>& files) {
        hide();
        return AskPassword(mode, formats, files);
    };
    // Fresh seeds for every file: those drawn by Ok serve the first.
    calls.seeds = [this](const BatchStep&) -> const JobSeeds& {
        if (!std::exchange(seedsFresh_, false))
            MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
        return seeds_;
    };
    calls.run = [this, mode, &shown](const BatchStep& step, const BatchWork& work) {
        return RunJob(shown, mode, step, work);
    };
    calls.ended = [&shown](const JobOutcome& outcome, const BatchStep&) {
        if (outcome.Succeeded() || outcome.status == JobStatus::Cancelled)
            return;
        shown.failures << OutcomeMessage(outcome, kShownNameLength);
        shown.details += DetailOf(outcome);
    };
    return calls;
}

JobOutcome OpenScrn::RunJob(RunShown& shown, JobMode mode, const BatchStep& step, const BatchWork& work)
{
    if (!shown.delay) {
        shown.delay = std::make_unique<DelayForm>();
        shown.took.start();
    }
    DelayForm& delay = *shown.delay;
    const JobOutcome& look = step.file.plan.Look();
    const JobStage first = FirstStage(mode, step.file.format);
    DelayJob job{QFileInfo(ShownPath(look.chosen)).fileName(), static_cast<int>(step.index),
                 static_cast<int>(step.count), std::nullopt};
    if (first == JobStage::PreparingKey)
        job.keyCost = jobOptions_.cost;
    else if (first == JobStage::CheckingPassword)
        job.keyCost = look.cost;
    delay.StartJob(job);
    delay.ShowStage(first, 0);
    delay.show();
    JobRunner runner(&jobOptions_.faults);
    const QMetaObject::Connection stop =
        connect(&delay, &DelayForm::cancelRequested, &runner, &JobRunner::RequestStop);
    JobOutcome outcome =
        runner.Run(work, [&delay](const JobProgress& report) { delay.ShowProgress(report); }, look);
    disconnect(stop);
    return outcome;
}

void OpenScrn::Report(const QString& text, const QString& details)
{
    desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), text, Desktop::Tone::Warning, details);
}

}  // namespace coffrix
