// How a file job runs
// ===================
//
// Encryption goes through three stages, decryption through three; a strong
// file's key comes first (PreparingKey, CheckingPassword: Argon2id on a
// thread the job can walk away from, KeyDerivation.h; the password wiped
// as soon as that thread has its copy):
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
//   Checking       restored file -> (nothing) read back from the device and
//                                             checked against each member's
//                                             CRC-32, mostly while the file
//                                             is still being written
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
// Secrets and what is left. The file's bytes travel in buffers that are
// wiped when freed (jobs/WipedBytes.h); the keys stay in guarded memory,
// and every thread clears its stack when it is done with them -- a worker
// after each task, the job's own thread after the job. Once the job is over
// the program hands its free memory back to the system.
//
// Failures and stopping. Every step on the job's thread returns false after
// recording a typed outcome with Job::Fail; every other thread's body
// catches everything and hands it to Job::Fail too. The first failure is
// the one reported, and it halts the job: every wait in every thread ends
// when the job halts, so all stages end within the time one task takes
// (a few milliseconds), and the threads are joined as their owners go out
// of scope -- all but Argon2id's, which no halt can interrupt: the job
// leaves it to end on its own, owning all it touches. A stop request from
// the caller is a failure like any other
// (Cancelled), until the job begins to put its output in place. A thread
// that cannot be started fails the job; nothing ever waits for it.
//
// Files (jobs/internal/SafeFiles.h). A job runs on a plan (JobPlan.h):
// the chosen file's folder and the output's are opened once, when the
// caller looks before asking for the password, and every name is looked
// up in them, never through a link. The chosen file is locked against
// other jobs and known by the identity its open descriptor had before its
// first byte was read. A stream (standard input or output) stands in for a
// file where the caller says so; then nothing is deleted, and before a byte
// goes to standard output the whole .vlt is opened once (every strong
// chunk under its tag, a classic file decoded whole), since what went out
// cannot be taken back. Everything a job writes is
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
#include "jobs/internal/FileCalls.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/KeyDerivation.h"
#include "jobs/internal/MemoryRoom.h"
#include "jobs/internal/PayloadTransform.h"
#include "jobs/internal/PlanState.h"
#include "jobs/internal/SafeFiles.h"
#include "jobs/internal/StrongPayload.h"

#include <QFile>

#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

const QByteArray kStandardInput("standard input");
const QByteArray kStandardOutput("standard output");

// What `holds` the output's name, as a job or a look sees it: nothing, or
// a plain file where one may be (a job that may replace it, or a look that
// leaves the question to the caller), or a refusal.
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

// The output may replace a plain file, when the caller allows it; nothing
// else. A link is never written through, whatever it points to.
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

// The bytes of memory the system can give now, or what a test says it can.
std::optional<std::uint64_t> Room(const FileFaults* faults)
{
    if (faults && faults->Seams().memoryRoom >= 0)
        return static_cast<std::uint64_t>(faults->Seams().memoryRoom);
    return MemoryRoom();
}

// Whether a key of `cost` may be derived now: no more than the reader
// allows (`most`; a new file's own cost is the writer's to choose), and
// no more memory than the system can give. The refusal otherwise, its
// figures in `outcome`.
std::optional<FileError> KeyCostRefusal(const StrongCost& cost, const StrongCost* most, const FileFaults* faults,
                                     JobOutcome& outcome)
{
    outcome.cost = cost;
    if (most && (cost.opslimit > most->opslimit || cost.memlimit > most->memlimit)) {
        outcome.allowedCost = *most;
        return FileError{JobStatus::CostTooHigh, outcome.chosen,
                         QStringLiteral("its key would cost more to derive than this reader allows")};
    }
    const std::optional<std::uint64_t> room = Room(faults);
    if (room && cost.memlimit > *room) {
        outcome.memoryRoom = *room;
        return FileError{JobStatus::NotEnoughMemory, outcome.chosen,
                         QStringLiteral("its key needs more memory than the system can give now")};
    }
    return std::nullopt;
}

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
    if (plan.ReadsStream())
        return true;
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

// Once the output is checked: the chosen file must still be as it was
// read; then the output takes its attributes (a stream has none to give:
// the new file stays private), is named, and the chosen file goes.
bool PutInPlace(Job& job, NewFile& out, PlanState& plan, const char* changed)
{
    if (!Unchanged(job, plan, changed))
        return false;
    FileError error;
    if (!plan.ReadsStream() && !out.TakeAttributesOf(plan.chosen, error))
        return job.Fail(error);
    return CommitAndRemove(job, out, plan);
}

// What the stream tells of the source as it was opened; standard input
// tells nothing.
StreamFacts FactsOf(const PlanState& plan)
{
    StreamFacts facts;
    if (!plan.ReadsStream()) {
        const timespec& modified = plan.chosen.Identity().modified;
        facts.time = MemberTime{modified.tv_sec, static_cast<std::uint32_t>(modified.tv_nsec)};
    }
    return facts;
}

// Gives a restored file what the stream told of its source; called once
// the last byte is written, so that no write moves its time again.
bool GiveFacts(NewFile& out, const StreamFacts& facts, FileError& error)
{
    return !facts.time
        || out.SetModified({static_cast<time_t>(facts.time->seconds), static_cast<long>(facts.time->nanoseconds)},
                           error);
}

// Flushes a written output and drops it from the page cache, so that the
// check reads what the device holds, not what is still in memory.
bool FlushForCheck(Job& job, NewFile& out)
{
    FileError error;
    if (!out.Flush(error))
        return job.Fail(error);
    if (job.files.Seams().corruptBeforeCheck)
        out.CorruptForTest();
    return out.DropCachedPages(error) || job.Fail(error);
}

// The strong format's keys, derived from the password and `header` while
// the progress window says so, once their cost is known to be affordable
// (within `most`, when given, and the memory there is); the password is
// spent at once, before the job reads its file. A stop request ends the
// job at once, however long Argon2id still runs (KeyDerivation.h).
bool DeriveKeys(Job& job, JobStage stage, const StrongHeader& header, const StrongCost* most)
{
    if (const std::optional<FileError> refusal = KeyCostRefusal(header.cost, most, &job.files, job.outcome))
        return job.Fail(*refusal);
    job.progress.Stage(stage);
    return DeriveKeysAside(job, header, job.strongKeys) && !job.Halted();
}

bool Encrypt(Job& job, PlanState& plan)
{
    const FileFormat format = job.format;
    job.outcome.format = format;
    if (!job.HasPassword(format))
        return job.Fail(JobStatus::InternalError, plan.look.chosen,
                        QStringLiteral("no password was given for that format"));
    if (!CheckOutput(job, plan))
        return false;
    Bytes header;
    if (format == FileFormat::Classic) {
        const std::optional<ByteText> sealed = SealHeader(job.ClassicKeys(), job.seeds);
        if (!sealed)
            return job.Fail(JobStatus::BadSeeds, plan.look.chosen,
                            QStringLiteral("their texts must each fill 15 characters"));
        header.assign(sealed->begin(), sealed->end());
    } else {
        const StrongHeader fields = NewStrongHeader(job.cost);
        if (!DeriveKeys(job, JobStage::PreparingKey, fields, nullptr))
            return false;
        const StrongHeaderBytes sealed = SealStrongHeader(fields, *job.strongKeys);
        header.assign(sealed.begin(), sealed.end());
    }

    job.progress.Stage(JobStage::Compressing);
    FileError error;
    Folder& folder = plan.OutFolder();
    auto scratch = std::make_unique<ScratchFile>(folder);
    if (!scratch->Create(error))
        return job.Fail(error);
    const StreamFacts facts = FactsOf(plan);
    std::vector<MemberRecord> members;
    if (!CompressSource(job, plan.ReadsStream() ? nullptr : &plan.chosen, facts, *scratch, members))
        return false;

    job.progress.Stage(JobStage::Encrypting);
    NewFile out(folder, plan.outputName);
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
        if (!TransformPayload(job, readScratch, 0, plainSize, job.ClassicKeys(), *job.masks, job.random,
                              Transform::Encrypt, write))
            return false;
    } else if (!SealPayload(job, readScratch, plainSize, *job.strongKeys, write)) {
        return false;
    }
    scratch.reset();

    job.progress.Stage(JobStage::Checking);
    if (!FlushForCheck(job, out))
        return false;
    if (!CheckWritten(job, out, format, plainSize, members, facts))
        return false;
    return PutInPlace(job, out, plan, "it changed while it was being encrypted");
}

bool Decrypt(Job& job, PlanState& plan)
{
    if (!CheckOutput(job, plan))
        return false;
    const FileFormat format = plan.look.format;
    const QByteArray& path = plan.look.chosen;
    const auto wrongPassword = [&] {
        return job.Fail(JobStatus::WrongPassword, path, QStringLiteral("the password does not open this file"));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return plan.chosen.ReadExactly(offset, into, e);
    };
    // A password that has no form for the file's format cannot open it.
    if (!job.HasPassword(format))
        return wrongPassword();

    PlainSource source;
    std::int64_t plainSize = 0;
    const std::int64_t fileSize = plan.chosen.Size();
    const std::int64_t sealedSize = fileSize - kStrongPayloadOffset;
    if (format == FileFormat::Classic) {
        job.progress.Stage(JobStage::Decrypting);
        if (plan.header.size() < static_cast<std::size_t>(kHeaderSize)
            || !CheckHeader(job.ClassicKeys(), ByteText(plan.header.begin(), plan.header.begin() + kHeaderSize),
                            job.seeds))
            return wrongPassword();
        BuildMaskTable(job.ClassicKeys(), job.seeds, *job.masks, job.random);
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        plainSize = fileSize - kPayloadOffset;
        source = ClassicPlain(job, read, plainSize, job.ClassicKeys(), *job.masks, job.random);
    } else {
        if (!DeriveKeys(job, JobStage::CheckingPassword, plan.strong, &job.mostCost))
            return false;
        if (!StrongHeaderOpens(plan.header, *job.strongKeys))
            return wrongPassword();
        job.progress.Stage(JobStage::Decrypting);
        plainSize = PlainSizeOf(sealedSize).value_or(0);
        source = StrongPlain(job, read, sealedSize, *job.strongKeys, Decoding::Restore);
    }

    if (plan.WritesStream()) {
        // What goes to a stream cannot be taken back: the whole payload is
        // opened once and let go before a byte goes out. A strong file's
        // every chunk must open under its tag; a classic file, which has
        // none, must decode whole, each member to its CRC-32 -- that finds
        // damage and cuts, not a forger.
        job.progress.Stage(JobStage::Checking);
        if (format == FileFormat::Strong) {
            if (!Authenticate(job, read, sealedSize, *job.strongKeys))
                return false;
        } else {
            const MemberFn drop = [](std::span<const std::uint8_t>, std::uint32_t) { return true; };
            if (!DecodePayload(job, source, plainSize, drop, Decoding::Verify))
                return false;
            SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        }
        job.progress.Stage(JobStage::Decrypting);
        return DecryptToStream(job, source, plainSize, STDOUT_FILENO).has_value();
    }

    FileError error;
    NewFile out(plan.OutFolder(), plan.outputName, {.sparse = true});
    if (!out.Create(error))
        return job.Fail(error);
    ReadBack readBack(job, out);
    const std::optional<StreamFacts> facts = DecryptInto(job, source, plainSize, out, readBack);
    if (!facts)
        return false;
    if (!GiveFacts(out, *facts, error))
        return job.Fail(error);
    if (!FlushForCheck(job, out) || !readBack.Finish())
        return false;
    return PutInPlace(job, out, plan, "it changed while it was being decrypted");
}

// Runs `body` on `plan` -- or, with no plan, on one it opens for `path`
// as the job's first step -- and returns the outcome. Out of line, so that
// all the job did on this thread lies below the frame that clears it.
template <class Body>
[[gnu::noinline]] JobOutcome RunSteps(JobMode mode, const QByteArray& path, PlanState* given, JobPassword& password,
                  const JobSeeds& seeds, Random& random, const ProgressFn& progress, const JobOptions& options,
                  Body body)
{
    // A given plan borrows the job's faults until the job has finished,
    // however it ends; the job goes only after. Its descriptors go then
    // too: a batch holds those of the one plan at work.
    struct LentFaults {
        PlanState* plan;
        ~LentFaults()
        {
            if (plan) {
                plan->UseFaults(nullptr);
                ReleasePlan(*plan);
            }
        }
    };
    std::unique_ptr<Job> job;
    std::unique_ptr<PlanState> opened;
    try {
        job = std::make_unique<Job>(path, password, seeds, random, progress, options);
        job->FaultPoint(FaultSite::JobThread);
        PlanState* plan = given;
        const LentFaults lent{given};
        if (plan) {
            plan->UseFaults(&job->files);
        } else {
            opened = std::make_unique<PlanState>();
            OpenPlan(*opened, mode, path, {}, &job->files, options.mostCost);
            plan = opened.get();
        }
        job->outcome.chosen = plan->look.chosen;
        job->outcome.output = plan->look.output;
        job->outcome.format = plan->look.format;
        job->outcome.encrypting = mode == JobMode::Encrypt;
        job->outcome.cost = plan->look.cost;
        job->outcome.allowedCost = plan->look.allowedCost;
        job->outcome.memoryRoom = plan->look.memoryRoom;
        // A cost the look found too high is the caller's to allow: the job
        // weighs it against its own allowance before the password is used.
        if (plan->look.status != JobStatus::Success && plan->look.status != JobStatus::CostTooHigh) {
            job->Fail(plan->look.status, plan->look.path, plan->look.reason);
            return job->Finish(false);
        }
        // What the look saw before the password was asked for is what the
        // job works on, or nothing is done.
        if (given) {
            FileError error;
            if (!StillAsLooked(*plan, &job->files, error)) {
                job->Fail(error);
                return job->Finish(false);
            }
        }
        const bool done = !job->Halted() && body(*job, *plan);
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

// A job, and then what it leaves behind: the stack of the thread it ran
// on is cleared (the keys and tables passed through it), and the memory
// it freed, all of it wiped, goes back to the system, so that a program
// that waits between jobs does not hold on to the largest job's memory.
template <class Body>
JobOutcome RunJob(JobMode mode, const QByteArray& path, PlanState* given, JobPassword& password,
                  const JobSeeds& seeds, Random& random, const ProgressFn& progress, const JobOptions& options,
                  Body body)
{
    JobOutcome outcome = RunSteps(mode, path, given, password, seeds, random, progress, options, body);
    ClearStack();
    ::malloc_trim(0);
    return outcome;
}

}  // namespace

void PlanState::UseFaults(FileFaults* faults)
{
    chosenFolder.UseFaults(faults);
    chosen.UseFaults(faults);
    if (outputFolder)
        outputFolder->UseFaults(faults);
}

void OpenPlan(PlanState& plan, JobMode mode, const QByteArray& path, const JobPlaces& places, FileFaults* faults,
              const StrongCost& mostCost)
{
    const bool encrypt = mode == JobMode::Encrypt;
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
        if (!plan.chosenFolder.Open(split.folder, error, faults)
            || !plan.chosen.Open(plan.chosenFolder, split.name, OtherNamesFor(mode), error))
            return refuse(error);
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
    } else {
        const SplitPath split = Split(look.output);
        plan.outputName = split.name;
        if (split.name.isEmpty())
            return refuse({JobStatus::OutputInTheWay, look.output, QStringLiteral("it names a folder, not a file")});
        if (places.fromStandardInput || !places.output.isEmpty()) {
            plan.outputFolderPath = split.folder;
            plan.outputFolder = std::make_unique<Folder>();
            if (!plan.outputFolder->Open(split.folder, error, faults))
                return refuse({JobStatus::WriteFailed, look.output,
                               QStringLiteral("its folder %1 cannot be opened (%2)")
                                   .arg(QFile::decodeName(split.folder), error.reason)});
        }
        if (!plan.OutFolder().Key(plan.outputFolderKey))
            return refuse(ErrnoError(JobStatus::WriteFailed, look.output, errno));
        plan.outputFoldsCase = plan.OutFolder().FoldsCase();
        // What the job would find when it makes its output: a name taken
        // by something it may not replace, a name too long for the folder,
        // the chosen file itself, or a folder it may not write to.
        const NameHolds holds = Inspect(plan.OutFolder(), plan.outputName, &plan.existingOutput);
        if (const std::optional<FileError> refusal = OutputRefusal(holds, plan.OutFolder(), plan.outputName, true))
            return refuse(*refusal);
        plan.outputExists = holds == NameHolds::File;
        if (!places.fromStandardInput
            && (SameEntry(plan.outputFolderKey, plan.outputName, plan.chosenFolderKey, plan.chosenName,
                          plan.outputFoldsCase)
                || (plan.outputExists && plan.existingOutput == plan.chosen.Identity().Key())))
            return refuse({JobStatus::OutputClash, look.output,
                           encrypt ? QStringLiteral("it is the file to be encrypted itself")
                                   : QStringLiteral("it is the file to be decrypted itself")});
        if (!plan.OutFolder().Writable(error)) {
            error.path = look.output;
            return refuse(error);
        }
    }
    if (!encrypt)
        if (const std::optional<FileError> refusal = ReadFormat(plan, mostCost, faults))
            return refuse(*refusal);
}

JobPlan::JobPlan(JobMode mode, const QByteArray& path, const JobPlaces& places, const StrongCost& mostCost)
    : state_(std::make_unique<PlanState>())
{
    OpenPlan(*state_, mode, path, places, nullptr, mostCost);
}

JobPlan::~JobPlan() = default;
JobPlan::JobPlan(JobPlan&&) noexcept = default;
JobPlan& JobPlan::operator=(JobPlan&&) noexcept = default;

void JobPlan::Release()
{
    ReleasePlan(*state_);
}

JobMode JobPlan::Mode() const
{
    return state_->mode;
}

const JobOutcome& JobPlan::Look() const
{
    return state_->look;
}

bool JobPlan::OutputExists() const
{
    return state_->outputExists;
}

JobOutcome EncryptFile(JobPlan& plan, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress, const JobOptions& options)
{
    return RunJob(JobMode::Encrypt, plan.Look().chosen, &plan.State(), password, seeds, random, progress, options,
                  Encrypt);
}

JobOutcome DecryptFile(JobPlan& plan, JobPassword& password, Random& random, const ProgressFn& progress,
                       const JobOptions& options)
{
    return RunJob(JobMode::Decrypt, plan.Look().chosen, &plan.State(), password, JobSeeds{}, random, progress,
                  options, Decrypt);
}

JobOutcome EncryptFile(const QByteArray& path, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress, const JobOptions& options)
{
    return RunJob(JobMode::Encrypt, path, nullptr, password, seeds, random, progress, options, Encrypt);
}

JobOutcome DecryptFile(const QByteArray& path, JobPassword& password, Random& random, const ProgressFn& progress,
                       const JobOptions& options)
{
    return RunJob(JobMode::Decrypt, path, nullptr, password, JobSeeds{}, random, progress, options, Decrypt);
}

JobStage FirstStage(JobMode mode, FileFormat format)
{
    const bool encrypt = mode == JobMode::Encrypt;
    if (format == FileFormat::Strong)
        return encrypt ? JobStage::PreparingKey : JobStage::CheckingPassword;
    return encrypt ? JobStage::Compressing : JobStage::Decrypting;
}

}  // namespace coffrix
