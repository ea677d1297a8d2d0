// How a file job runs
// ===================
//
// (This unit is the order of a job's steps and the essay that explains
// them; the essay is its first 120 lines, the code some 340. The steps
// themselves are in internal/.)
//
// Encryption goes through three stages, decryption through three; a strong
// file's key comes first (PreparingKey, CheckingPassword: Argon2id on a
// thread the job can walk away from, KeyDerivation.h; the password wiped
// as soon as that thread has its copy):
//
//   Compressing    source -> scratch file     pieces of the source become zstd
//                                             frames after a facts frame (a
//                                             strong file) or gzip members (a
//                                             classic one), compressed in
//                                             parallel
//   Encrypting     scratch -> FILE.vlt        header, then the blocks
//   Checking       FILE.vlt -> (nothing)      flushed, read back from the
//                                             device, decrypted and each
//                                             member or frame decoded and
//                                             compared with the CRC-32 of its
//                                             source piece
//
//   Decrypting     FILE.vlt -> restored file  header check, then the blocks,
//   Decompressing                             cut into members or frames by
//                                             what their headers give, decoded
//                                             in parallel as they come; the
//                                             second stage is what remains to
//                                             decode once the last block is
//                                             decrypted
//   Checking       restored file -> (nothing) read back from the device and
//                                             checked against each member's
//                                             or frame's CRC-32, mostly while
//                                             the file is still being written
//
// Units. This one holds the order of a job's steps. What differs by
// format -- the header, the payload's protection, opening a written file
// as a reader would -- is the format's steps (internal/FormatSteps.h, one
// unit per format); the plan's look is JobPlan.cpp; naming the output and
// removing the chosen file is internal/PutInPlace.cpp; the stages are
// internal/EncryptStages.cpp and internal/DecryptStages.cpp.
//
// Folders. A strong version 2 .vlt whose facts say it holds a folder's
// archive (looked at by opening its first chunk once more, before anything
// is written) decrypts through the same stages into a folder instead of a
// file: the member writer lends each frame's content to a restore thread,
// where libarchive parses the pax stream and every entry is made through
// descriptors in a private scratch folder beside the .vlt, read back a
// batch of files at a time, and only then renamed to its name
// (internal/FolderDecrypt.h, internal/FolderRestore.h).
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
// Folders. A plan that allows folders (JobPlaces::folders) opens a chosen
// folder as a FolderSource (internal/FolderSource.h) and walks it once for
// the archive's estimated length, which the free-space check and the facts
// frame's CZ take. The job then writes the pax archive of the tree as it
// walks it, straight into the compressor: pieces are cut from libarchive's
// output on the job's thread, so the archive never exists whole, in memory
// or on disk. The check compares the .vlt's frames with the pieces' CRC-32
// and the BLAKE2b of the whole archive. Only once the .vlt is named (never
// over anything) and flushed is the tree removed, deepest first, each
// entry only while it is still the one read; what changed stays and is
// counted in the outcome. Folders are written in strong version 2 only.
//
// Progress. Compressing and Decompressing follow the share of their input
// processed; Encrypting, Decrypting and Checking follow i x step after the
// i-th full block, step = 100 / (N + 1) in single precision, so the bar
// stays below 100 and a file of one block never moves it.
#include "jobs/FileJobs.h"

#include "jobs/FormatTraits.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/EncryptStages.h"
#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderDecrypt.h"
#include "jobs/internal/FormatSteps.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/PlanState.h"
#include "jobs/internal/PutInPlace.h"
#include "jobs/internal/SafeFiles.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <poll.h>
#include <memory>
#include <unistd.h>

namespace coffrix {
namespace {

// The compressed source in `scratch` protected after its `header` straight
// to standard output. A stream cannot be read back, so nothing is removed:
// the source stays whatever becomes of the stream.
bool WriteToStandardOutput(Job& job, FormatSteps& steps, const Bytes& header, const ScratchFile& scratch)
{
    job.progress.Stage(JobStage::Encrypting);
    const ReadFn readScratch = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return scratch.ReadExactly(offset, into, e);
    };
    const ChunkFn write = [&](const Bytes& bytes) { return WriteToStream(job, STDOUT_FILENO, bytes); };
    if (!WriteToStream(job, STDOUT_FILENO, header) || !steps.WritePayload(job, readScratch, scratch.Size(), write))
        return false;
    job.outcome.sourceKept = true;
    return true;
}

// The compressed source in `scratch` protected into the new .vlt after
// its `header`, then flushed, read back and checked as a reader would open
// it, and put in place.
bool WriteAndCheck(Job& job, PlanState& plan, FormatSteps& steps, const Bytes& header,
                   std::unique_ptr<ScratchFile> scratch, const std::vector<MemberRecord>& members,
                   const StreamFacts& facts, const ArchiveDigest* digest = nullptr)
{
    job.progress.Stage(JobStage::Encrypting);
    FileError error;
    NewFile out(plan.OutFolder(), plan.outputName);
    if (!out.Create(error) || !out.Append(header, error))
        return job.Fail(error);
    const ReadFn readScratch = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return scratch->ReadExactly(offset, into, e);
    };
    const ChunkFn write = [&](const Bytes& bytes) { return out.Append(bytes, error) || job.Fail(error); };
    const std::int64_t plainSize = scratch->Size();
    if (!steps.WritePayload(job, readScratch, plainSize, write))
        return false;
    scratch.reset();
    job.buffers.Release();

    job.progress.Stage(JobStage::Checking);
    if (!FlushForCheck(job, out) || !CheckWritten(job, out, steps, plainSize, members, facts, digest))
        return false;
    if (plan.chosenIsFolder)
        return PutFolderInPlace(job, out, plan);
    return PutInPlace(job, out, plan, "it changed while it was being encrypted");
}

// A folder's tree, archived as it is walked, into the scratch file; then
// as a file's compressed source. The .vlt's check compares it with the
// digest of the archive as it was made.
bool EncryptFolder(Job& job, PlanState& plan, FormatSteps& steps, const Bytes& header,
                   std::unique_ptr<ScratchFile> scratch)
{
    const FileIdentity& folder = plan.folder->Identity();
    StreamFacts facts;
    facts.time = MemberTime{folder.modified.tv_sec, static_cast<std::uint32_t>(folder.modified.tv_nsec)};
    facts.folder = true;
    const FrameFacts frameFacts{facts.time, ContentKind::FolderArchive,
                                static_cast<std::uint64_t>(plan.survey.estimate)};
    std::vector<MemberRecord> members;
    ArchiveDigest digest{};
    const bool compressed = CompressFolder(job, *plan.folder, frameFacts, plan.survey.files, *scratch, members, digest);
    const FolderReport& report = plan.folder->Report();
    job.outcome.folderEntries = report.entries;
    job.outcome.folderFiles = report.files;
    job.outcome.changedEntries = report.changed;
    job.outcome.skippedEntries = report.skipped;
    job.outcome.mountPoints = report.mountPoints;
    job.outcome.unreadableEntries = report.leftOut;
    if (!compressed)
        return false;
    if (plan.WritesStream())
        return WriteToStandardOutput(job, steps, header, *scratch);
    return WriteAndCheck(job, plan, steps, header, std::move(scratch), members, facts, &digest);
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
    const std::unique_ptr<FormatSteps> steps = StepsFor(format);
    if (plan.chosenIsFolder) {
        job.outcome.folder = true;
        if (format != FileFormat::Strong)
            return job.Fail(JobStatus::FolderNotStrong, plan.look.chosen,
                            QStringLiteral("a folder is kept only in the strong format"));
        // What the look found unreadable is left out only when the caller
        // says so: the folder could not be removed whole.
        if (!plan.survey.unreadable.empty()) {
            job.outcome.unreadableEntries = plan.survey.unreadable;
            if (!job.leaveOutUnreadable)
                return job.Fail(JobStatus::Unreadable, plan.look.chosen,
                                QStringLiteral("some of what it holds may not be read"));
            plan.folder->LeaveOut(plan.survey.unreadable);
        }
        // A folder's .vlt is never written over anything.
        if (!plan.WritesStream() && Inspect(plan.OutFolder(), plan.outputName) != NameHolds::Nothing)
            return job.Fail(JobStatus::OutputExists, plan.OutFolder().PathOf(plan.outputName),
                            QStringLiteral("it already exists"));
    }
    Bytes header;
    if (!steps->NewHeader(job, plan, header))
        return false;
    if (plan.chosenIsFolder && steps->Compressed() != CompressedForm::ZstdFrames)
        return job.Fail(JobStatus::FolderNotStrong, plan.look.chosen,
                        QStringLiteral("a folder is kept only in strong files of version 2 or later"));

    job.progress.Stage(JobStage::Compressing);
    FileError error;
    // From one stream to another there is no folder of the job's own: the
    // scratch goes to the folder for temporary files.
    Folder temporary;
    if (plan.ReadsStream() && plan.WritesStream()) {
        const char* tmp = std::getenv("TMPDIR");
        if (!temporary.Open(tmp && *tmp ? QByteArray(tmp) : QByteArray("/tmp"), error))
            return job.Fail(error);
    }
    auto scratch = std::make_unique<ScratchFile>(plan.ReadsStream() && plan.WritesStream() ? temporary : plan.OutFolder());
    if (!scratch->Create(error))
        return job.Fail(error);
    if (plan.chosenIsFolder)
        return EncryptFolder(job, plan, *steps, header, std::move(scratch));
    const StreamFacts facts = FactsOf(plan);
    std::vector<MemberRecord> members;
    if (!CompressSource(job, plan.ReadsStream() ? nullptr : &plan.chosen, facts, steps->Compressed(), *scratch,
                        members))
        return false;
    job.buffers.Release();
    if (plan.WritesStream())
        return WriteToStandardOutput(job, *steps, header, *scratch);
    return WriteAndCheck(job, plan, *steps, header, std::move(scratch), members, facts);
}

bool Decrypt(Job& job, PlanState& plan)
{
    if (!CheckOutput(job, plan))
        return false;
    const FileFormat format = plan.look.format;
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return plan.chosen.ReadExactly(offset, into, e);
    };
    // A password that has no form for the file's format cannot open it.
    if (!job.HasPassword(format))
        return WrongPassword(job);
    const std::unique_ptr<FormatSteps> steps = StepsFor(format);
    if (!steps->OpenHeader(job, plan))
        return false;
    const std::int64_t fileSize = plan.chosen.Size();
    std::int64_t plainSize = 0;
    const PlainSource source = steps->Plain(job, read, fileSize, plainSize);

    // A folder's .vlt says so in its facts, which are looked at before
    // anything is written; to a stream, its archive goes as a file's bytes do.
    if (!plan.WritesStream() && steps->Compressed() == CompressedForm::ZstdFrames) {
        const std::optional<FrameFacts> facts = PeekFacts(job, read, fileSize - kStrongPayloadOffset, *job.strongKeys);
        if (job.Halted())
            return false;
        if (facts && facts->kind == ContentKind::FolderArchive)
            return DecryptFolder(job, plan, source, plainSize, *facts);
    }

    if (plan.WritesStream()) {
        // What goes to a stream cannot be taken back: the whole payload is
        // opened once and let go before a byte goes out.
        job.progress.Stage(JobStage::Checking);
        if (!steps->VerifyWhole(job, read, fileSize, source, plainSize))
            return false;
        job.progress.Stage(JobStage::Decrypting);
        job.outcome.sourceKept =
            DecryptToStream(job, source, steps->Compressed(), plainSize, STDOUT_FILENO).has_value();
        return job.outcome.sourceKept;
    }

    FileError error;
    NewFile out(plan.OutFolder(), plan.outputName, {.sparse = true});
    if (!out.Create(error))
        return job.Fail(error);
    ReadBack readBack(job, out);
    const std::optional<StreamFacts> facts = DecryptInto(job, source, steps->Compressed(), plainSize, out, readBack);
    if (!facts)
        return false;
    if (facts->folder)
        return job.Fail(JobStatus::Damaged, job.outcome.chosen, QStringLiteral("its facts changed as it was read"));
    if (!GiveFacts(out, *facts, error))
        return job.Fail(error);
    if (!FlushForCheck(job, out) || !readBack.Finish())
        return false;
    return PutInPlace(job, out, plan, "it changed while it was being decrypted");
}

// Whether the job may work on `plan`: the outcome takes what its look
// saw; a plan made for the other kind of job, or one its look refused, or
// (for a plan `given` by the caller) one that no longer holds what its look
// saw, fails the job with nothing done.
bool Ready(Job& job, PlanState& plan, JobMode mode, bool given)
{
    // A plan looked at for the other kind of job names the wrong output,
    // and its checks (the other names, the .vlt's header) are the other
    // job's.
    if (plan.mode != mode)
        return job.Fail(JobStatus::InternalError, plan.look.chosen,
                        mode == JobMode::Encrypt ? QStringLiteral("its plan was made for a decryption")
                                                 : QStringLiteral("its plan was made for an encryption"));
    job.outcome.chosen = plan.look.chosen;
    job.outcome.output = plan.look.output;
    job.outcome.format = plan.look.format;
    job.outcome.encrypting = mode == JobMode::Encrypt;
    job.outcome.cost = plan.look.cost;
    job.outcome.allowedCost = plan.look.allowedCost;
    job.outcome.memoryRoom = plan.look.memoryRoom;
    job.outcome.spaceNeeded = plan.look.spaceNeeded;
    job.outcome.spaceFree = plan.look.spaceFree;
    // A cost the look found too high is the caller's to allow: the job
    // weighs it against its own allowance before the password is used.
    if (plan.look.status != JobStatus::Success && plan.look.status != JobStatus::CostTooHigh)
        return job.Fail(plan.look.status, plan.look.path, plan.look.reason);
    // What the look saw before the password was asked for is what the job
    // works on, or nothing is done.
    FileError error;
    return !given || StillAsLooked(plan, &job.files, error) || job.Fail(error);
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
        if (!Ready(*job, *plan, mode, given != nullptr))
            return job->Finish(false);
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
    const FormatTraits& traits = TraitsOf(format);
    return mode == JobMode::Encrypt ? traits.firstEncryptStage : traits.firstDecryptStage;
}

}  // namespace coffrix
