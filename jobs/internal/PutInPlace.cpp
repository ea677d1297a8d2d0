#include "jobs/internal/PutInPlace.h"

#include "jobs/internal/PlanState.h"

namespace coffrix {
namespace {

// Puts a checked output in place under its name and then removes the file
// it was made from, if that is still the very file that was read.
bool CommitAndRemove(Job& job, NewFile& out, PlanState& plan)
{
    if (!job.BeginCommit())
        return false;
    FileError error;
    const bool committed = out.Commit(job.replace, error);
    job.outcome.outputWritten = out.Named();
    if (out.Named() && job.run)
        job.run->Add(out.Key().device, out.Key().inode);
    if (!committed)
        return job.Fail(error);
    if (plan.ReadsStream() || job.keepSource) {
        job.outcome.sourceKept = !plan.ReadsStream();
        return true;
    }
    return RemoveChosenIfSame(job, plan);
}

// Bytes written to the file read while it was read may be torn in the
// output: the file is kept and the output dropped.
bool Unchanged(Job& job, PlanState& plan, const char* changed)
{
    if (plan.ReadsStream())
        return true;
    FileError error;
    switch (plan.chosen.ChangedSinceOpen(error)) {
    case SourceFile::Change::Same:
        return true;
    case SourceFile::Change::Changed:
        return job.Fail(JobStatus::SourceChanged, plan.chosen.Path(), QString::fromLatin1(changed));
    case SourceFile::Change::Unknown:
        break;
    }
    return job.Fail(error);
}

}  // namespace

bool RemoveChosenIfSame(Job& job, PlanState& plan)
{
    FileError error;
    switch (RemoveIfSame(plan.chosenFolder, plan.chosenName, plan.chosen.Identity(), error)) {
    case Removal::Removed:
    case Removal::Missing:  // something else removed it; the output holds it
        return true;
    case Removal::Different:
        return job.Fail(JobStatus::SourceChanged, plan.chosen.Path(),
                        QStringLiteral("it was changed or replaced while the job ran"));
    case Removal::Unsure:
    case Removal::Failed:
        break;
    }
    return job.Fail(error);
}

bool PutInPlace(Job& job, NewFile& out, PlanState& plan, const char* changed)
{
    if (!Unchanged(job, plan, changed))
        return false;
    FileError error;
    if (!plan.ReadsStream() && !out.TakeAttributesOf(plan.chosen, error))
        return job.Fail(error);
    return CommitAndRemove(job, out, plan);
}

bool PutFolderInPlace(Job& job, NewFile& out, PlanState& plan)
{
    if (!job.BeginCommit())
        return false;
    FileError error;
    const bool committed = out.Commit(false, error);
    job.outcome.outputWritten = out.Named();
    if (out.Named() && job.run)
        job.run->Add(out.Key().device, out.Key().inode);
    if (!committed)
        return job.Fail(error);
    if (job.keepSource) {
        job.outcome.sourceKept = true;
        return true;
    }
    FolderRemoval removal;
    job.progress.Stage(JobStage::Removing);
    const std::int64_t entries = plan.folder->Records();
    const bool removed = plan.folder->Remove(removal, error, [&](std::int64_t done) {
        job.progress.Items(done, entries);
        job.progress.Fraction(done, entries);
    });
    job.outcome.entriesLeft = removal.left;
    job.outcome.changedEntries = removal.changed;
    job.outcome.sourceKept = !removal.folderRemoved;
    return removed || job.Fail(error);
}

StreamFacts FactsOf(const PlanState& plan)
{
    StreamFacts facts;
    if (!plan.ReadsStream()) {
        const timespec& modified = plan.chosen.Identity().modified;
        facts.time = MemberTime{modified.tv_sec, static_cast<std::uint32_t>(modified.tv_nsec)};
    }
    return facts;
}

bool GiveFacts(NewFile& out, const StreamFacts& facts, FileError& error)
{
    return !facts.time
        || out.SetModified({static_cast<time_t>(facts.time->seconds), static_cast<long>(facts.time->nanoseconds)},
                           error);
}

bool FlushForCheck(Job& job, NewFile& out)
{
    FileError error;
    if (!out.Flush(error))
        return job.Fail(error);
    if (job.files.Seams().corruptBeforeCheck)
        out.CorruptForTest();
    return out.DropCachedPages(error) || job.Fail(error);
}

bool CheckOutput(Job& job, PlanState& plan)
{
    if (plan.WritesStream())
        return true;
    FileKey there;
    const NameHolds holds = Inspect(plan.OutFolder(), plan.outputName, &there);
    // A file an earlier job of the same run wrote is that job's work: two
    // files of one run that come to one name keep the first.
    if (holds == NameHolds::File && job.run && job.run->Has(there.device, there.inode))
        return job.Fail(JobStatus::OutputClash, plan.OutFolder().PathOf(plan.outputName),
                        QStringLiteral("an earlier file of this run was written to it"));
    const std::optional<FileError> refusal = OutputRefusal(holds, plan.OutFolder(), plan.outputName, job.replace);
    return !refusal || job.Fail(*refusal);
}

}  // namespace coffrix
