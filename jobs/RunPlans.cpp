// The plans of one run side by side: what each will read and write, so
// that no job of the run writes over what another reads or has written;
// and plans that let go of their descriptors while they wait their turn,
// and find at their turn what their look saw, or do nothing.
#include "jobs/JobPlan.h"

#include "jobs/internal/FileCalls.h"
#include "jobs/internal/PlanState.h"

#include <QFile>
#include <QString>

#include <map>
#include <optional>
#include <tuple>
#include <utility>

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
    plan.folder.reset();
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
        // A folder held open is the one looked at; what is in it is
        // whatever the walk finds.
        if (plan.ReadsStream() || plan.chosenIsFolder)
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
        if (plan.chosenIsFolder) {
            plan.folder = std::make_unique<FolderSource>();
            if (!plan.folder->Open(plan.chosenFolder, plan.chosenName, error))
                return false;
            if (!(plan.folder->Identity().Key() == plan.folderKey))
                return changed(plan.look.chosen, "it was moved or replaced");
            plan.released = false;
            return !plan.outputFolder
                || reopen(*plan.outputFolder, plan.outputFolderPath, plan.outputFolderKey, plan.look.output,
                          "the folder it goes to was moved or replaced");
        }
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
    // A key's cost may yet be allowed: such a plan may still run.
    for (JobPlan* plan : plans)
        if (!plan->Refused() || plan->Look().status == JobStatus::CostTooHigh)
            sound.push_back(&plan->State());
    // Every entry the plans write and read, found by folder and name as the
    // file system compares names, and every file they read: a run of
    // thousands of files is compared in one pass.
    using Entry = std::tuple<dev_t, ino_t, QByteArray>;
    const auto entry = [](const FileKey& folder, const QByteArray& name, bool foldsCase) {
        return Entry{folder.device, folder.inode, foldsCase ? Folded(name) : name};
    };
    std::map<Entry, std::vector<std::size_t>> writers;
    std::map<Entry, std::size_t> readers;
    std::map<std::pair<dev_t, ino_t>, std::size_t> read;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const PlanState& plan = *sound[i];
        if (!plan.WritesStream())
            writers[entry(plan.outputFolderKey, plan.outputName, plan.outputFoldsCase)].push_back(i);
        if (!plan.ReadsStream()) {
            readers.emplace(entry(plan.chosenFolderKey, plan.chosenName, plan.chosenFoldsCase), i);
            const FileKey file = plan.chosenIsFolder ? plan.folderKey : plan.chosen.Identity().Key();
            read.emplace(std::pair{file.device, file.inode}, i);
        }
    }
    // Found first, refused after: a plan refused for one pair is still
    // the other half of the next.
    std::vector<std::optional<QString>> clash(sound.size());
    for (const auto& [where, those] : writers) {
        if (those.size() < 2)
            continue;
        for (const std::size_t i : those) {
            const PlanState& other = *sound[those[i == those.front() ? 1 : 0]];
            clash[i] = QStringLiteral("%1 would be %2 to it as well")
                           .arg(Shown(other.look.chosen), other.look.encrypting ? QStringLiteral("encrypted")
                                                                                : QStringLiteral("restored"));
        }
    }
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const PlanState& plan = *sound[i];
        if (clash[i] || plan.WritesStream())
            continue;
        std::optional<std::size_t> reader;
        if (const auto named = readers.find(entry(plan.outputFolderKey, plan.outputName, plan.outputFoldsCase));
            named != readers.end() && named->second != i)
            reader = named->second;
        else if (const auto held = read.find({plan.existingOutput.device, plan.existingOutput.inode});
                 plan.outputExists && held != read.end() && held->second != i)
            reader = held->second;
        if (reader)
            clash[i] = QStringLiteral("it is %1, which this run works on too").arg(Shown(sound[*reader]->look.chosen));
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
