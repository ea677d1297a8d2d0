// How a file job runs
// ===================
//
// Encryption goes through three stages, decryption through two:
//
//   Compressing    source -> scratch file     pieces of the source become gzip
//                                             members, compressed in parallel
//   Encrypting     scratch -> FILE.vlt        header, then the blocks
//   Checking       FILE.vlt -> (nothing)      flushed, read back from the
//                                             device, decrypted and each
//                                             member decoded and compared with
//                                             the CRC-32 of its source piece
//
//   Decrypting     FILE.vlt -> restored file  header check, then the blocks,
//   Decompressing                             cut into members by the sizes
//                                             their headers give and decoded
//                                             in parallel as they come; the
//                                             second stage is what remains to
//                                             decode once the last block is
//                                             decrypted
//
// Encryption needs its scratch file: the block count, and so the progress
// step, is known only once the compressed size is. Decryption knows it from
// the file's length and streams, which spares it writing and reading the
// whole compressed stream once more.
//
// Threads (jobs/internal/JobThreads.h). The job's own thread does
// everything that must happen in file order: reading pieces and blocks,
// writing members in order, and drawing every block's columns from the
// generator. What is independent -- compressing one piece, transforming a
// chunk of blocks whose columns are already drawn, decoding a member whose
// place is known -- runs on worker threads, one per core; OrderedWork keeps
// at most two tasks per thread in flight and hands results back in order.
// Decoding, for decryption and for the check alike, adds the stream decoder
// and the member writer. The decoder cuts the stream into members by the
// sizes their headers record and has workers of its own decode them; a
// member counts only once it has decoded to exactly its recorded end, and
// where a member records no size or a wrong one, the decoder goes on one
// member after another. The writer takes the members in order. Every queue
// between them is bounded, so memory is a few pieces per thread and a few
// of the largest members, whatever the file size. Items move through the
// queues by value: a buffer belongs to whichever thread last took it from a
// queue.
//
// Failures and stopping. Every step on the job's thread returns false after
// recording a typed outcome with Job::Fail; every other thread's body
// catches everything and hands it to Job::Fail too. The first failure is
// the one reported, and it halts the job: every wait in every thread ends
// when the job halts, so all stages end within the time one task takes
// (a few milliseconds), and the threads are joined as their owners go out
// of scope. A stop request from the caller is a failure like any other
// (Cancelled), until the job begins to put its output in place. A thread
// that cannot be started fails the job; nothing ever waits for it.
//
// Files (jobs/internal/SafeFiles.h). The chosen file's folder is opened
// once, and every name is looked up in it, never through a link. The chosen
// file is locked against other jobs and known by the identity its open
// descriptor had before its first byte was read. Everything a job writes is
// created private (0600) and unnamed where the system allows, flushed, and
// only then named -- never over an existing file unless the caller allowed
// it -- with the mode, ACLs, extended attributes and, where allowed, the
// owner of the file it stands for; the first member records the source's
// modification time, and the restored file gets it back. The chosen file
// is deleted only after the output is named and flushed, and only if its
// name still holds the very file that was read; otherwise both are kept and
// the outcome says so.
//
// Progress. Compressing and Decompressing follow the share of their input
// processed; Encrypting, Decrypting and Checking follow i x step after the
// i-th full block, step = 100 / (N + 1) in single precision, so the bar
// stays below 100 and a file of one block never moves it.
#include "jobs/FileJobs.h"

#include "cipher/BlockTransform.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/EncryptStages.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/PayloadTransform.h"
#include "jobs/internal/SafeFiles.h"
#include "jobs/internal/StrongPayload.h"

#include <memory>

namespace coffrix {
namespace {

// The output may replace a plain file, when the caller allows it; nothing
// else. A link is never written through, whatever it points to.
bool CheckOutput(Job& job, const Folder& folder, const QByteArray& name)
{
    const QByteArray path = folder.PathOf(name);
    switch (Inspect(folder, name)) {
    case NameHolds::Nothing:
        return true;
    case NameHolds::File:
        return job.replace || job.Fail(JobStatus::OutputExists, path, QStringLiteral("it already exists"));
    case NameHolds::Link:
        return job.Fail(JobStatus::OutputInTheWay, path, QStringLiteral("a symbolic link of that name is in the way"));
    case NameHolds::Folder:
        return job.Fail(JobStatus::OutputInTheWay, path, QStringLiteral("a folder of that name is in the way"));
    case NameHolds::TooLong:
        return job.Fail(JobStatus::NameTooLong, path,
                        QStringLiteral("its name would be longer than this file system allows (%1 bytes)")
                            .arg(folder.LongestName()));
    case NameHolds::Other:
        break;
    }
    return job.Fail(JobStatus::OutputInTheWay, path,
                    QStringLiteral("something other than a file of that name is in the way"));
}

// Opens the chosen file's folder, then the file in it, as every job starts
// and as InspectChosen looks ahead; a failure says why in `error`.
bool OpenChosen(const SplitPath& split, bool soleName, Folder& folder, SourceFile& chosen, FileError& error,
                FileFaults* faults = nullptr)
{
    return folder.Open(split.folder, error, faults) && chosen.Open(folder, split.name, soleName, error);
}

// Puts a checked output in place under its name and then removes the file
// it was made from, if that is still the very file that was read.
bool CommitAndRemove(Job& job, NewFile& out, const Folder& folder, const QByteArray& chosenName,
                     const SourceFile& chosen)
{
    if (!job.BeginCommit())
        return false;
    FileError error;
    const bool committed = out.Commit(job.replace, error);
    job.outcome.outputWritten = out.Named();
    if (!committed)
        return job.Fail(error);
    switch (RemoveIfSame(folder, chosenName, chosen.Identity(), error)) {
    case Removal::Removed:
    case Removal::Missing:  // something else removed it; the output holds it
        return true;
    case Removal::Different:
        return job.Fail(JobStatus::SourceChanged, chosen.Path(),
                        QStringLiteral("it was changed or replaced while the job ran"));
    case Removal::Unsure:
    case Removal::Failed:
        break;
    }
    return job.Fail(error);
}

// The strong format's keys, derived from the password and `header` on the
// job's thread while the progress window says so; the password is spent
// at once, before the job reads its file.
bool DeriveKeys(Job& job, JobStage stage, const StrongHeader& header)
{
    job.progress.Stage(stage);
    const bool derived = DeriveStrongKeys(job.StrongPassword(), header, *job.strongKeys);
    job.SpendPassword();
    if (!derived)
        return job.Fail(JobStatus::OutOfResources, job.outcome.chosen,
                        QStringLiteral("there is not enough memory to derive the key from the password"));
    return !job.Halted();
}

bool Encrypt(Job& job, const QByteArray& path)
{
    const SplitPath split = Split(path);
    const QByteArray outputName = EncryptedName(split.name);
    const FileFormat format = job.PasswordFormat();
    job.outcome.output = EncryptedName(path);
    job.outcome.format = format;
    FileError error;
    Folder folder;
    SourceFile source;
    if (!OpenChosen(split, true, folder, source, error, &job.files))
        return job.Fail(error);
    if (!CheckOutput(job, folder, outputName))
        return false;
    Bytes header;
    if (format == FileFormat::Classic) {
        const std::optional<ByteText> sealed = SealHeader(job.ClassicKeys(), job.seeds);
        if (!sealed)
            return job.Fail(JobStatus::BadSeeds, path, QStringLiteral("their texts must each fill 15 characters"));
        header.assign(sealed->begin(), sealed->end());
    } else {
        const StrongHeader fields = NewStrongHeader(job.cost);
        if (!DeriveKeys(job, JobStage::PreparingKey, fields))
            return false;
        const StrongHeaderBytes sealed = SealStrongHeader(fields, *job.strongKeys);
        header.assign(sealed.begin(), sealed.end());
    }

    job.progress.Stage(JobStage::Compressing);
    auto scratch = std::make_unique<ScratchFile>(folder);
    if (!scratch->Create(error))
        return job.Fail(error);
    // The source's time as it was opened travels in the first member.
    const timespec& modified = source.Identity().modified;
    const MemberTime time{modified.tv_sec, static_cast<std::uint32_t>(modified.tv_nsec)};
    std::vector<MemberRecord> members;
    if (!CompressSource(job, source, time, *scratch, members))
        return false;

    job.progress.Stage(JobStage::Encrypting);
    NewFile out(folder, outputName);
    if (!out.Create(error))
        return job.Fail(error);
    if (!out.Append(header, error))
        return job.Fail(error);
    const ReadFn readScratch = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return scratch->ReadExactly(offset, into, e);
    };
    const ChunkFn write = [&](const Bytes& bytes) { return out.Append(bytes, error) || job.Fail(error); };
    const std::int64_t plainSize = scratch->Size();
    if (format == FileFormat::Classic) {
        BuildMaskTable(job.ClassicKeys(), job.seeds, *job.masks, job.random);
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        if (!TransformPayload(job, readScratch, 0, plainSize, job.ClassicKeys(), *job.masks, job.random, true,
                              write))
            return false;
    } else if (!SealPayload(job, readScratch, plainSize, *job.strongKeys, write)) {
        return false;
    }
    scratch.reset();

    // The check reads what the device holds, not what is still in memory.
    job.progress.Stage(JobStage::Checking);
    if (!out.Flush(error))
        return job.Fail(error);
    if (job.files.Seams().corruptBeforeCheck)
        out.CorruptForTest();
    out.DropCachedPages();
    if (!CheckWritten(job, out, format, plainSize, members, time))
        return false;
    // Bytes written to the source while it was read may be torn in the new
    // file: keep the source and drop the new file.
    switch (source.ChangedSinceOpen(error)) {
    case SourceFile::Change::Same:
        break;
    case SourceFile::Change::Changed:
        return job.Fail(JobStatus::SourceChanged, source.Path(),
                        QStringLiteral("it changed while it was being encrypted"));
    case SourceFile::Change::Unknown:
        return job.Fail(error);
    }
    if (!out.TakeAttributesOf(source, error))
        return job.Fail(error);
    return CommitAndRemove(job, out, folder, split.name, source);
}

// What the first bytes of a chosen .vlt say of it, as a job would fail at
// once; Success with the format otherwise.
JobOutcome ReadFormat(const SourceFile& encrypted, StrongHeader& strong, Bytes& header)
{
    JobOutcome outcome;
    FileError error;
    header.resize(static_cast<std::size_t>(kLongestHeader));
    const std::int64_t got = encrypted.ReadAt(0, header, error);
    if (got < 0) {
        outcome.status = error.status;
        outcome.path = error.path;
        outcome.reason = error.reason;
        return outcome;
    }
    header.resize(static_cast<std::size_t>(got));
    outcome.path = encrypted.Path();
    switch (ReadStrongHeader(header, strong)) {
    case StrongRead::NotStrong:
        outcome.format = FileFormat::Classic;
        break;
    case StrongRead::Strong:
        break;
    case StrongRead::NewerVersion:
        outcome.status = JobStatus::NewerVersion;
        outcome.reason = QStringLiteral("it was made by a newer version of Coffrix");
        break;
    case StrongRead::Damaged:
        outcome.status = JobStatus::Damaged;
        outcome.reason = QStringLiteral("its header is cut short or asks for a key derivation cost out of bounds");
        break;
    }
    return outcome;
}

bool Decrypt(Job& job, const QByteArray& path)
{
    const SplitPath split = Split(path);
    const QByteArray restored = RestoredName(path);
    job.outcome.output = restored;
    job.outcome.encrypting = false;
    FileError error;
    Folder folder;
    SourceFile encrypted;
    if (!OpenChosen(split, false, folder, encrypted, error, &job.files))
        return job.Fail(error);
    if (restored.isEmpty())
        return job.Fail(JobStatus::BadName, path,
                        QStringLiteral("without its last four characters its name leaves no file name"));
    const QByteArray outputName = Split(restored).name;
    if (!CheckOutput(job, folder, outputName))
        return false;

    Bytes header;
    StrongHeader strong;
    const JobOutcome format = ReadFormat(encrypted, strong, header);
    job.outcome.format = format.format;
    if (!format.Succeeded())
        return job.Fail(format.status, format.path, format.reason);
    if (format.format != job.PasswordFormat())
        return job.Fail(JobStatus::SourceChanged, path,
                        QStringLiteral("it is no longer in the format it had when it was chosen"));
    const auto wrongPassword = [&] {
        return job.Fail(JobStatus::WrongPassword, path, QStringLiteral("the password does not open this file"));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return encrypted.ReadExactly(offset, into, e);
    };

    PlainSource source;
    std::int64_t plainSize = 0;
    if (format.format == FileFormat::Classic) {
        job.progress.Stage(JobStage::Decrypting);
        if (header.size() < static_cast<std::size_t>(kHeaderSize)
            || !CheckHeader(job.ClassicKeys(), ByteText(header.begin(), header.begin() + kHeaderSize), job.seeds))
            return wrongPassword();
        BuildMaskTable(job.ClassicKeys(), job.seeds, *job.masks, job.random);
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        plainSize = encrypted.Size() - kPayloadOffset;
        source = ClassicPlain(job, read, plainSize, job.ClassicKeys(), *job.masks, job.random);
    } else {
        if (strong.cost.opslimit > job.mostCost.opslimit || strong.cost.memlimit > job.mostCost.memlimit)
            return job.Fail(JobStatus::Damaged, path,
                            QStringLiteral("its key would cost more to derive than this reader allows"));
        if (!DeriveKeys(job, JobStage::CheckingPassword, strong))
            return false;
        if (!StrongHeaderOpens(header, *job.strongKeys))
            return wrongPassword();
        job.progress.Stage(JobStage::Decrypting);
        const std::int64_t sealedSize = encrypted.Size() - kStrongPayloadOffset;
        plainSize = PlainSizeOf(sealedSize).value_or(0);
        source = StrongPlain(job, read, sealedSize, *job.strongKeys, Decoding::Restore);
    }

    NewFile out(folder, outputName, {.sparse = true});
    if (!out.Create(error))
        return job.Fail(error);
    std::optional<MemberTime> time;
    ReadBack readBack(job, out);
    if (!DecryptInto(job, source, plainSize, out, readBack, time))
        return false;
    // Set once the last byte is written, so that no write moves it again.
    if (time && !out.SetModified({static_cast<time_t>(time->seconds), static_cast<long>(time->nanoseconds)}, error))
        return job.Fail(error);
    // As for a new .vlt: what the device holds is read back before the
    // .vlt may go.
    if (!out.Flush(error))
        return job.Fail(error);
    if (job.files.Seams().corruptBeforeCheck)
        out.CorruptForTest();
    out.DropCachedPages();
    if (!readBack.Finish())
        return false;
    switch (encrypted.ChangedSinceOpen(error)) {
    case SourceFile::Change::Same:
        break;
    case SourceFile::Change::Changed:
        return job.Fail(JobStatus::SourceChanged, encrypted.Path(),
                        QStringLiteral("it changed while it was being decrypted"));
    case SourceFile::Change::Unknown:
        return job.Fail(error);
    }
    if (!out.TakeAttributesOf(encrypted, error))
        return job.Fail(error);
    return CommitAndRemove(job, out, folder, split.name, encrypted);
}

template <class Body>
JobOutcome RunJob(const QByteArray& path, JobPassword& password, const JobSeeds& seeds, Random& random,
                  const ProgressFn& progress, const JobOptions& options, Body body)
{
    std::unique_ptr<Job> job;
    try {
        job = std::make_unique<Job>(path, password, seeds, random, progress, options);
        job->FaultPoint(FaultSite::JobThread);
        const bool done = !job->Halted() && body(*job, path);
        return job->Finish(done && !job->Halted());
    } catch (...) {
        // Memory can run out before the job exists, or while it reports.
        if (!job) {
            JobOutcome outcome;
            outcome.status = JobStatus::OutOfResources;
            outcome.chosen = outcome.path = path;
            outcome.reason = QStringLiteral("there is not enough memory");
            return outcome;
        }
        job->FailWith(std::current_exception());
        return job->Finish(false);
    }
}

}  // namespace

JobOutcome EncryptFile(const QByteArray& path, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress, const JobOptions& options)
{
    return RunJob(path, password, seeds, random, progress, options, Encrypt);
}

JobOutcome DecryptFile(const QByteArray& path, JobPassword& password, Random& random, const ProgressFn& progress,
                       const JobOptions& options)
{
    return RunJob(path, password, JobSeeds{}, random, progress, options, Decrypt);
}

JobStage FirstStage(bool encrypt, FileFormat format)
{
    if (format == FileFormat::Strong)
        return encrypt ? JobStage::PreparingKey : JobStage::CheckingPassword;
    return encrypt ? JobStage::Compressing : JobStage::Decrypting;
}

JobOutcome InspectChosen(const QByteArray& path, bool encrypt)
{
    JobOutcome outcome;
    outcome.chosen = path;
    outcome.output = encrypt ? EncryptedName(path) : RestoredName(path);
    const auto fail = [&](const FileError& error) {
        outcome.status = error.status;
        outcome.path = error.path;
        outcome.reason = error.reason;
        return outcome;
    };
    const SplitPath split = Split(path);
    FileError error;
    Folder folder;
    SourceFile file;
    if (!OpenChosen(split, encrypt, folder, file, error))
        return fail(error);
    if (!encrypt && outcome.output.isEmpty())
        return fail({JobStatus::BadName, path,
                     QStringLiteral("without its last four characters its name leaves no file name")});
    // What the job would find when it makes its output: a name too long
    // for the folder, or a folder it may not write to.
    const QByteArray outputName = Split(outcome.output).name;
    if (Inspect(folder, outputName) == NameHolds::TooLong)
        return fail({JobStatus::NameTooLong, outcome.output,
                     QStringLiteral("its name would be longer than this file system allows (%1 bytes)")
                         .arg(folder.LongestName())});
    if (!folder.Writable(error)) {
        error.path = outcome.output;
        return fail(error);
    }
    if (!encrypt) {
        Bytes header;
        StrongHeader strong;
        JobOutcome format = ReadFormat(file, strong, header);
        format.chosen = outcome.chosen;
        format.output = outcome.output;
        format.encrypting = false;
        return format;
    }
    return outcome;
}

OutputState InspectOutput(const QByteArray& outputPath)
{
    const SplitPath split = Split(outputPath);
    Folder folder;
    FileError error;
    if (!folder.Open(split.folder, error))
        return OutputState::Free;  // the job will say what is wrong
    switch (Inspect(folder, split.name)) {
    case NameHolds::Nothing:
        return OutputState::Free;
    case NameHolds::File:
        return OutputState::File;
    default:
        return OutputState::InTheWay;
    }
}

}  // namespace coffrix
