// A plan's look: the folders and the chosen file opened once, before the
// password is asked for, and what a job would find there.
#include "jobs/JobPlan.h"

#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FreeSpace.h"
#include "jobs/internal/KeyCost.h"
#include "jobs/internal/PlanState.h"
#include "jobs/internal/SafeFiles.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

const QByteArray kStandardInput("standard input");
const QByteArray kStandardOutput("standard output");

// What the first bytes of a chosen .vlt say of it; Success with the format,
// or the refusal a job would end with at once. A strong file that asks
// more for its key than `most` is refused last, so that a caller may still
// allow it (see RunJob).
std::optional<FileError> ReadFormat(PlanState& plan, const StrongCost& most, const FileFaults* faults)
{
    FileError error;
    plan.header.resize(static_cast<std::size_t>(kLongestHeader));
    const std::int64_t got = plan.chosen.ReadAt(0, plan.header, error);
    if (got < 0)
        return error;
    plan.header.resize(static_cast<std::size_t>(got));
    switch (ReadStrongHeader(plan.header, plan.strong)) {
    case StrongRead::NotStrong:
        plan.look.format = FileFormat::Classic;
        // No password could open it: an empty file is not a wrong password.
        if (plan.header.size() < static_cast<std::size_t>(kHeaderSize))
            return FileError{JobStatus::Damaged, plan.chosen.Path(), QStringLiteral("too short to be a Coffrix file")};
        return std::nullopt;
    case StrongRead::Strong:
        plan.look.format = FileFormat::Strong;
        return KeyCostRefusal(plan.strong.cost, &most, faults, plan.look);
    case StrongRead::NewerVersion:
        return FileError{JobStatus::NewerVersion, plan.chosen.Path(),
                         QStringLiteral("it was made by a newer version of Coffrix")};
    case StrongRead::Damaged:
        break;
    }
    return FileError{JobStatus::Damaged, plan.chosen.Path(),
                     QStringLiteral("its header is cut short or asks for a key derivation cost out of bounds")};
}

// The output's folder and name, as the job would find them when it makes
// its output: a name taken by something it may not replace, a name too
// long for the folder, the chosen file itself, or a folder it may not
// write to. The refusal, if any.
std::optional<FileError> LookAtOutput(PlanState& plan, bool encrypt, FileFaults* faults)
{
    const JobPlaces& places = plan.places;
    const JobOutcome& look = plan.look;
    FileError error;
    const SplitPath split = Split(look.output);
    plan.outputName = split.name;
    if (split.name.isEmpty())
        return FileError{JobStatus::OutputInTheWay, look.output, QStringLiteral("it names a folder, not a file")};
    if (places.fromStandardInput || !places.output.isEmpty()) {
        plan.outputFolderPath = split.folder;
        plan.outputFolder = std::make_unique<Folder>();
        if (!plan.outputFolder->Open(split.folder, error, faults))
            return FileError{JobStatus::WriteFailed, look.output,
                             QStringLiteral("its folder %1 cannot be opened (%2)")
                                 .arg(QFile::decodeName(split.folder), error.reason)};
    }
    if (!plan.OutFolder().Key(plan.outputFolderKey))
        return ErrnoError(JobStatus::WriteFailed, look.output, errno);
    plan.outputFoldsCase = plan.OutFolder().FoldsCase();
    const NameHolds holds = Inspect(plan.OutFolder(), plan.outputName, &plan.existingOutput);
    if (const std::optional<FileError> refusal = OutputRefusal(holds, plan.OutFolder(), plan.outputName, true))
        return refusal;
    plan.outputExists = holds == NameHolds::File;
    if (!places.fromStandardInput
        && (SameEntry(plan.outputFolderKey, plan.outputName, plan.chosenFolderKey, plan.chosenName,
                      plan.outputFoldsCase)
            || (plan.outputExists && plan.existingOutput == plan.chosen.Identity().Key())))
        return FileError{JobStatus::OutputClash, look.output,
                         encrypt ? QStringLiteral("it is the file to be encrypted itself")
                                 : QStringLiteral("it is the file to be decrypted itself")};
    if (!plan.OutFolder().Writable(error)) {
        error.path = look.output;
        return error;
    }
    return std::nullopt;
}

// The most the job's output may take, where it can be known before the
// job. While the .vlt is written, the scratch file of its compressed form
// is there too; counting it would refuse most files that compress well,
// so only the .vlt is counted, and a job that runs out of space all the
// same stops with everything as it was (DiskFull). A decrypted file's size
// is not recorded by any format yet: once a .vlt tells it before its
// payload, this is where the look reads it.
std::optional<std::int64_t> RoomNeeded(const PlanState& plan)
{
    if (plan.WritesStream() || plan.mode != JobMode::Encrypt || plan.ReadsStream())
        return std::nullopt;
    if (plan.chosenIsFolder)
        return VltBound(plan.survey.estimate);
    if (Sparse(plan.chosen))
        return std::nullopt;
    return VltBound(plan.chosen.Size());
}

}  // namespace

std::optional<FileError> OutputRefusal(NameHolds holds, const Folder& folder, const QByteArray& name,
                                       bool fileMayBeThere)
{
    const QByteArray path = folder.PathOf(name);
    switch (holds) {
    case NameHolds::Nothing:
        return std::nullopt;
    case NameHolds::File:
        if (fileMayBeThere)
            return std::nullopt;
        return FileError{JobStatus::OutputExists, path, QStringLiteral("it already exists")};
    case NameHolds::Link:
        return FileError{JobStatus::OutputInTheWay, path, QStringLiteral("a symbolic link of that name is in the way")};
    case NameHolds::Folder:
        return FileError{JobStatus::OutputInTheWay, path, QStringLiteral("a folder of that name is in the way")};
    case NameHolds::TooLong:
        return FileError{JobStatus::NameTooLong, path,
                         QStringLiteral("its name would be longer than this file system allows (%1 bytes)")
                             .arg(folder.LongestName())};
    case NameHolds::Other:
        break;
    }
    return FileError{JobStatus::OutputInTheWay, path,
                     QStringLiteral("something other than a file of that name is in the way")};
}

void PlanState::UseFaults(FileFaults* faults)
{
    chosenFolder.UseFaults(faults);
    chosen.UseFaults(faults);
    if (folder)
        folder->UseFaults(faults);
    if (outputFolder)
        outputFolder->UseFaults(faults);
}

void OpenPlan(PlanState& plan, JobMode mode, const QByteArray& chosenPath, const JobPlaces& places,
              FileFaults* faults, const StrongCost& mostCost)
{
    const bool encrypt = mode == JobMode::Encrypt;
    // A folder may be named with a trailing "/": its .vlt goes beside it.
    const bool folders = encrypt && places.folders && !places.fromStandardInput;
    QByteArray path = chosenPath;
    while (folders && path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    plan.mode = mode;
    plan.places = places;
    JobOutcome& look = plan.look;
    look.encrypting = encrypt;
    look.chosen = places.fromStandardInput ? kStandardInput : path;
    look.output = places.toStandardOutput  ? kStandardOutput
        : !places.output.isEmpty()         ? places.output
        : encrypt                          ? EncryptedName(path)
                                           : RestoredName(path);
    const auto refuse = [&](const FileError& error) {
        look.status = error.status;
        look.path = error.path;
        look.reason = error.reason;
    };
    FileError error;
    if (!places.fromStandardInput) {
        const SplitPath split = Split(path);
        plan.chosenFolderPath = split.folder;
        plan.chosenName = split.name;
        if (!plan.chosenFolder.Open(split.folder, error, faults))
            return refuse(error);
        if (folders && Inspect(plan.chosenFolder, split.name) == NameHolds::Folder) {
            if (split.name == "." || split.name == "..")
                return refuse({JobStatus::BadName, path, QStringLiteral("a folder is chosen by its own name")});
            plan.chosenIsFolder = true;
            plan.folder = std::make_unique<FolderSource>();
            if (!plan.folder->Open(plan.chosenFolder, split.name, error) || !plan.folder->Survey(plan.survey, error))
                return refuse(error);
            plan.folderKey = plan.folder->Identity().Key();
            look.folder = true;
            look.unreadableEntries = plan.survey.unreadable;
        } else if (!plan.chosen.Open(plan.chosenFolder, split.name, OtherNamesFor(mode), error)) {
            return refuse(error);
        }
        if (!plan.chosenFolder.Key(plan.chosenFolderKey))
            return refuse(ErrnoError(JobStatus::ReadFailed, path, errno));
        plan.chosenFoldsCase = plan.chosenFolder.FoldsCase();
        if (look.output.isEmpty())
            return refuse({JobStatus::BadName, path,
                           QStringLiteral("without its last four characters its name leaves no file name")});
    }
    if (places.toStandardOutput) {
        // As cat does: what is read is never written over as it is read.
        struct stat out {};
        if (!places.fromStandardInput && ::fstat(STDOUT_FILENO, &out) == 0
            && FileKey{out.st_dev, out.st_ino} == plan.chosen.Identity().Key())
            return refuse({JobStatus::OutputClash, kStandardOutput,
                           QStringLiteral("it is %1 itself").arg(QFile::decodeName(path))});
    } else if (const std::optional<FileError> refusal = LookAtOutput(plan, encrypt, faults)) {
        return refuse(*refusal);
    }
    std::optional<FileError> format;
    if (!encrypt) {
        format = ReadFormat(plan, mostCost, faults);
        if (format && format->status != JobStatus::CostTooHigh)
            return refuse(*format);
    }
    if (const std::optional<FileError> refusal = SpaceRefusal(RoomNeeded(plan), plan.OutFolder(), plan.look))
        return refuse(*refusal);
    if (format)
        return refuse(*format);
}

JobPlan::JobPlan(JobMode mode, const QByteArray& path, const JobPlaces& places, const StrongCost& mostCost,
                 const JobFaults& seams)
    : state_(std::make_unique<PlanState>())
{
    // The look meets only the seams that stand for the system's answers
    // (the memory and the disk space there are, what may be read); failing
    // calls are a job's.
    FileFaults answers(JobFaults{.memoryRoom = seams.memoryRoom,
                                 .freeSpace = seams.freeSpace,
                                 .unreadableName = seams.unreadableName,
                                 .unreadableUnseen = seams.unreadableUnseen});
    OpenPlan(*state_, mode, path, places, &answers, mostCost);
    state_->UseFaults(nullptr);
}

JobPlan::~JobPlan() = default;
JobPlan::JobPlan(JobPlan&&) noexcept = default;
JobPlan& JobPlan::operator=(JobPlan&&) noexcept = default;

void JobPlan::Release()
{
    ReleasePlan(*state_);
}

const JobOutcome& JobPlan::Look() const
{
    return state_->look;
}

bool JobPlan::OutputExists() const
{
    return state_->outputExists;
}

}  // namespace coffrix
