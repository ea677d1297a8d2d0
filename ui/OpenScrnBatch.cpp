// The main window's jobs: the files looked at, the questions asked of
// them, the password, and the jobs run one after another while the
// progress window shows how they go.
#include "ui/OpenScrn.h"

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

std::optional<JobPassword> OpenScrn::AskPassword(JobMode mode, const std::vector<FileFormat>& formats)
{
    if (!validation_)
        validation_ = std::make_unique<Validation>(random_);
    for (;;) {
        if (!validation_->Ask(formats))
            return std::nullopt;
        std::optional<JobPassword> first = validation_->TakePassword();
        if (mode == JobMode::Decrypt)
            return first;
        // A classic file gives its password away: said before it is
        // confirmed, and No abandons the job.
        const bool classic = std::find(formats.begin(), formats.end(), FileFormat::Classic) != formats.end();
        if (classic && !desktop_.Ask(nullptr, QStringLiteral("Coffrix"), ClassicPasswordQuestion()))
            return std::nullopt;
        // One typing error would make the new file impossible to open: the
        // password is typed twice, and the two must be the same.
        if (!validation_->Ask(formats, Validation::Entry::Confirmation))
            return std::nullopt;
        const std::optional<JobPassword> again = validation_->TakePassword();
        if (first && again && first->SameAs(*again))
            return first;
        desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), PasswordsDifferMessage(), Desktop::Tone::Warning);
    }
}

std::vector<OpenScrn::Planned> OpenScrn::LookAt(JobMode mode, const std::vector<QByteArray>& paths)
{
    // What would stop a job at once is said before the password is asked
    // for. Every plan but the first lets go of its descriptors until its
    // turn: a batch of thousands of files would need thousands of them.
    std::vector<Planned> looked;
    looked.reserve(paths.size());
    for (const QByteArray& path : paths) {
        looked.push_back({JobPlan(mode, path), false, std::nullopt});
        if (looked.size() > 1)
            looked.back().plan.Release();
    }
    std::vector<JobPlan*> all;
    for (Planned& p : looked)
        all.push_back(&p.plan);
    LookAtRun(all);

    std::vector<Planned> planned;
    QStringList refusals;
    QString details;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const QByteArray& path = paths[i];
        Planned& next = looked[i];
        // The dialog starts in the folder of the last file worked on.
        lastFolder_ = QFileInfo(ShownPath(path)).absolutePath();
        // A key that costs more than a reader spends by default is spent
        // only when the user says so, for this file alone; the job checks
        // the memory for it then.
        if (next.plan.Look().status == JobStatus::CostTooHigh) {
            const QString name = ElideMiddle(QFileInfo(ShownPath(path)).fileName(), kShownNameLength);
            if (!desktop_.Ask(this, QStringLiteral("Coffrix"), CostQuestion(name, next.plan.Look().cost)))
                continue;
            next.mostCost = next.plan.Look().cost;
        } else if (next.plan.Refused()) {
            const JobOutcome& refusal = next.plan.Look();
            refusals << OutcomeMessage(refusal, kShownNameLength);
            details += ShownPath(refusal.path.isEmpty() ? path : refusal.path) + QLatin1Char('\n');
            continue;
        }
        const QString name = ElideMiddle(QFileInfo(ShownPath(path)).fileName(), kShownNameLength);
        if (mode == JobMode::Encrypt && HasVltEnding(path)
            && !desktop_.Ask(this, QStringLiteral("Coffrix"), EncryptAgainQuestion(name)))
            continue;
        // A file of the output's name is replaced only when the user says
        // so, and before the password is asked for.
        if (next.plan.OutputExists()) {
            const QString output = ElideMiddle(QFileInfo(ShownPath(next.plan.Look().output)).fileName(), kShownNameLength);
            if (!desktop_.Ask(this, QStringLiteral("Coffrix"), ReplaceQuestion(output)))
                continue;
            next.replace = true;
        }
        planned.push_back(std::move(next));
    }
    if (!refusals.isEmpty())
        Report(paths.size() == 1 ? refusals.front() : FailuresMessage(refusals, static_cast<int>(paths.size())),
               details.trimmed());
    return planned;
}

void OpenScrn::RunFiles(JobMode mode, const std::vector<QByteArray>& paths)
{
    std::vector<Planned> planned = LookAt(mode, paths);
    if (planned.empty())
        return;
    std::vector<FileFormat> formats;
    for (const Planned& p : planned)
        formats.push_back(mode == JobMode::Encrypt ? (classicOption_->isChecked() ? FileFormat::Classic
                                                                                   : FileFormat::Strong)
                                                   : p.plan.Look().format);
    // One password for both formats opens the strong files to whoever
    // finds it in a classic one: asked once, before the password.
    const auto classic = std::count(formats.begin(), formats.end(), FileFormat::Classic);
    const auto strong = static_cast<std::ptrdiff_t>(formats.size()) - classic;
    if (classic > 0 && strong > 0
        && !desktop_.Ask(this, QStringLiteral("Coffrix"),
                         MixedFormatsQuestion(static_cast<int>(classic), static_cast<int>(strong)))) {
        selectedPath_.clear();
        return;
    }
    hide();
    std::optional<JobPassword> password = AskPassword(mode, formats);
    if (!password) {
        selectedPath_.clear();
        return;
    }
    password->SetUses(static_cast<int>(planned.size()));
    RunPlanned(mode, planned, *password);
}

void OpenScrn::RunPlanned(JobMode mode, std::vector<Planned>& planned, JobPassword& password)
{
    const bool encrypt = mode == JobMode::Encrypt;
    const int total = static_cast<int>(planned.size());
    QElapsedTimer took;
    took.start();
    DelayForm delay;
    bool cancelled = false;
    int done = 0;
    QStringList failures;
    QString details;
    JobOutcome last;
    RunOutputs made;
    for (int i = 0; i < total && !cancelled; ++i) {
        const QString counter = BatchCaptionSuffix(i, total);
        last = RunJob(delay, mode, planned[static_cast<std::size_t>(i)], password, counter, made);
        switch (last.status) {
        case JobStatus::Success:
            ++done;
            continue;
        case JobStatus::Cancelled:
            cancelled = true;
            continue;
        case JobStatus::WrongPassword:
            // The first file's check decides the password: a wrong one ends
            // the program, before any file is touched.
            if (done == 0 && failures.isEmpty()) {
                delay.hide();
                desktop_.ShowMessage(nullptr, InvalidPasswordTitle(), InvalidPasswordMessage(), Desktop::Tone::Error);
                EndProgram();
                return;
            }
            break;
        default:
            break;
        }
        failures << OutcomeMessage(last, kShownNameLength);
        details += ShownPath(last.path.isEmpty() ? last.chosen : last.path) + QLatin1Char('\n');
    }
    delay.hide();
    if (done > 0) {
        ShowNews([&](int length) { return total == 1 ? SuccessLine(last, length) : BatchLine(encrypt, done, total); });
        // Someone who turned to other work during a long job hears that it
        // is done.
        if (took.elapsed() > notifyAfter_.count() && !QApplication::activeWindow())
            desktop_.Notify(QStringLiteral("Coffrix"), newsLine_->accessibleName());
    }
    if (!failures.isEmpty())
        Report(total == 1 ? failures.front() : FailuresMessage(failures, total), details.trimmed());
}

JobOutcome OpenScrn::RunJob(DelayForm& delay, JobMode mode, Planned& planned, JobPassword& password,
                            const QString& counter, RunOutputs& made)
{
    const bool encrypt = mode == JobMode::Encrypt;
    JobOptions options = jobOptions_;
    options.replace = planned.replace;
    options.run = &made;
    if (planned.mostCost)
        options.mostCost = *planned.mostCost;
    options.format = classicOption_->isChecked() ? FileFormat::Classic : FileFormat::Strong;
    const FileFormat format = encrypt ? options.format : planned.plan.Look().format;
    // Fresh seeds for every file: those drawn by Ok serve the first.
    if (!std::exchange(seedsFresh_, false))
        MakeJobSeeds(seeds_, random_, loadTimer_, SystemSeedSources());
    delay.ShowStage(StageCaption(FirstStage(mode, format)) + counter, 0);
    delay.show();
    JobRunner runner;
    const QMetaObject::Connection stop =
        connect(&delay, &DelayForm::cancelRequested, &runner, &JobRunner::RequestStop);
    const auto work = [this, encrypt, &planned, &password, &options](const ProgressFn& progress,
                                                                     std::stop_token token) {
        options.stop = token;
        return encrypt ? EncryptFile(planned.plan, password, seeds_, random_, progress, options)
                       : DecryptFile(planned.plan, password, random_, progress, options);
    };
    JobOutcome outcome = runner.Run(
        work, [&delay, &counter](JobStage stage, int percent) { delay.ShowStage(StageCaption(stage) + counter, percent); });
    disconnect(stop);
    return outcome;
}

void OpenScrn::Report(const QString& text, const QString& details)
{
    desktop_.ShowMessage(nullptr, QStringLiteral("Coffrix"), text, Desktop::Tone::Warning, details);
}

}  // namespace coffrix
