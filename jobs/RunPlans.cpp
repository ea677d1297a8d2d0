// The plans of one run side by side: what each will read and write, so
// that no job of the run writes over what another reads or has written;
// and plans that let go of their descriptors while they wait their turn,
// and find at their turn what their look saw, or do nothing.
#include "jobs/JobPlan.h"

#include "jobs/internal/FileCalls.h"
#include "jobs/internal/PlanState.h"

#include <QFile>
#include <QString>

#include <optional>

namespace coffrix {
namespace {

// A name as a file system that folds case compares it: text folded as
// Unicode says, bytes that are not text by their ASCII letters.
QByteArray Folded(const QByteArray& name)
{
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() == name)
        return text.toCaseFolded().toUtf8();
    return name.toLower();
}

QString Shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

}  // namespace

bool SameEntry(const FileKey& a, const QByteArray& aName, const FileKey& b, const QByteArray& bName, bool foldsCase)
{
    if (!(a == b))
        return false;
    return foldsCase ? Folded(aName) == Folded(bName) : aName == bName;
}

void ReleasePlan(PlanState& plan)
{
    plan.chosen.Close();
    plan.chosenFolder.Close();
    if (plan.outputFolder)
        plan.outputFolder->Close();
    plan.released = true;
}

bool StillAsLooked(PlanState& plan, FileFaults* faults, FileError& error)
{
    const auto changed = [&](const QByteArray& path, const char* what) {
        error = {JobStatus::ChangedSinceLook, path, QString::fromLatin1(what)};
        return false;
    };
    // Opens a folder again: false, with `error` set, unless it is the one
    // the look saw.
    const auto reopen = [&](Folder& folder, const QByteArray& path, const FileKey& looked, const QByteArray& shown,
                            const char* what) {
        FileKey key;
        if (!folder.Open(path, error, faults))
            return false;
        if (!folder.Key(key)) {
            error = ErrnoError(JobStatus::ReadFailed, path, errno);
            return false;
        }
        return key == looked || changed(shown, what);
    };
    if (!plan.released) {
        if (plan.ReadsStream())
            return true;
        switch (plan.chosen.ChangedSinceOpen(error)) {
        case SourceFile::Change::Same:
            return true;
        case SourceFile::Change::Changed:
            return changed(plan.look.chosen, "it was changed");
        case SourceFile::Change::Unknown:
            break;
        }
        return false;
    }
    if (!plan.ReadsStream()) {
        if (!reopen(plan.chosenFolder, plan.chosenFolderPath, plan.chosenFolderKey, plan.look.chosen,
                    "its folder was moved or replaced"))
            return false;
        const FileIdentity looked = plan.chosen.Identity();
        if (!plan.chosen.Open(plan.chosenFolder, plan.chosenName, OtherNamesFor(plan.mode), error))
            return false;
        if (!(plan.chosen.Identity() == looked))
            return changed(plan.look.chosen, "it was changed or replaced");
    }
    if (plan.outputFolder
        && !reopen(*plan.outputFolder, plan.outputFolderPath, plan.outputFolderKey, plan.look.output,
                   "the folder it goes to was moved or replaced"))
        return false;
    plan.released = false;
    return true;
}

void LookAtRun(const std::vector<JobPlan*>& plans)
{
    std::vector<PlanState*> sound;
    for (JobPlan* plan : plans)
        if (!plan->Refused())
            sound.push_back(&plan->State());
    // Found first, refused after: a plan refused for one pair is still
    // the other half of the next.
    std::vector<std::optional<QString>> clash(sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const PlanState& a = *sound[i];
        if (a.WritesStream())
            continue;
        for (std::size_t j = 0; j < sound.size() && !clash[i]; ++j) {
            const PlanState& b = *sound[j];
            if (i == j)
                continue;
            const bool sameOutput = !b.WritesStream()
                && SameEntry(a.outputFolderKey, a.outputName, b.outputFolderKey, b.outputName, a.outputFoldsCase);
            if (sameOutput) {
                clash[i] = QStringLiteral("%1 would be %2 to it as well")
                               .arg(Shown(b.look.chosen), b.look.encrypting ? QStringLiteral("encrypted")
                                                                            : QStringLiteral("restored"));
                continue;
            }
            const bool readByOther = !b.ReadsStream()
                && (SameEntry(a.outputFolderKey, a.outputName, b.chosenFolderKey, b.chosenName, a.outputFoldsCase)
                    || (a.outputExists && a.existingOutput == b.chosen.Identity().Key()));
            if (readByOther)
                clash[i] = QStringLiteral("it is %1, which this run works on too").arg(Shown(b.look.chosen));
        }
    }
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (!clash[i])
            continue;
        JobOutcome& look = sound[i]->look;
        look.status = JobStatus::OutputClash;
        look.path = look.output;
        look.reason = *clash[i];
    }
}

}  // namespace coffrix
