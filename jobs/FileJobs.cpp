// How a file job runs
// ===================
//
// Encryption goes through three stages, decryption through two:
//
//   Compressing    source -> scratch file     pieces of the source become gzip
//                                             members, compressed in parallel
//   Encrypting     scratch -> FILE.vlt        header, then the blocks
//   Checking       FILE.vlt -> (nothing)      read back, decrypt, decode each
//                                             member, compare with the CRC-32
//                                             of its source piece
//
//   Decrypting     FILE.vlt -> restored file  header check, then the blocks,
//   Decompressing                             decoded member by member as they
//                                             come; the second stage is what
//                                             remains to decode once the last
//                                             block is decrypted
//
// Encryption needs its scratch file: the block count, and so the progress
// step, is known only once the compressed size is. Decryption knows it from
// the file's length and streams, which spares it writing and reading the
// whole compressed stream once more.
//
// Threads. The job's own thread does everything that must happen in file
// order: reading pieces and blocks, writing members in order, and drawing
// every block's columns from the generator. What is independent --
// compressing one piece, transforming a chunk of blocks whose columns are
// already drawn, decoding a member whose place is known -- runs on a pool
// with one thread per core. OrderedWork keeps at most two tasks per thread
// in flight and hands results back in order. Decryption adds two threads:
// one decodes the stream (its member boundaries are not known in advance,
// so members are decoded one after another) and one writes the restored
// file. Every queue between them is bounded, so memory is a few pieces per
// thread plus the gzip reader's one largest member, whatever the file size.
//
// Files. The scratch file lies beside the chosen file, unnamed where the
// system allows. Outputs are written under a temporary and take
// their final name only when complete and on disk (WriteFile::Commit).
// Nothing the user has is deleted before the job's output is committed; on
// encryption, not before the new file has read back to the source's bytes.
//
// Failures. Each step returns false after recording a typed outcome in the
// Job; the uncommitted files vanish as their objects go out of scope, so the
// user's file and folder are as they were.
//
// Progress. Compressing and Decompressing follow the share of their input
// processed; Encrypting, Decrypting and Checking follow i x step after the
// i-th full block, step = 100 / (N + 1) in single precision, so the bar
// stays below 100 and a file of one block never moves it.
#include "jobs/FileJobs.h"

#include "cipher/BlockTransform.h"
#include "jobs/JobContext.h"
#include "cipher/MaskTable.h"
#include "jobs/PayloadPipeline.h"
#include "cipher/SealedHeader.h"
#include "jobs/VltFormat.h"

#include <QDateTime>
#include <QFileInfo>

#include <exception>
#include <memory>

namespace coffrix {
namespace {

// The chosen file must be a regular file, not a link to one: encrypting a
// link would delete the link and leave its target in the clear.
bool CheckChosen(Job& job, const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return job.Fail(JobStatus::NotAFile, path, QStringLiteral("it is a symbolic link"));
    if (!info.exists())
        return job.Fail(JobStatus::ReadFailed, path, QStringLiteral("No such file or directory"));
    if (info.isDir())
        return job.Fail(JobStatus::NotAFile, path, QStringLiteral("it is a folder"));
    if (!info.isFile())
        return job.Fail(JobStatus::NotAFile, path, QStringLiteral("it is not a regular file"));
    return true;
}

// The output may replace a file, but nothing else.
bool CheckOutput(Job& job, const QString& output)
{
    const QFileInfo info(output);
    if (info.isDir() && !info.isSymLink())
        return job.Fail(JobStatus::WriteFailed, output, QStringLiteral("a folder of that name is in the way"));
    if (info.exists() && !info.isFile())
        return job.Fail(JobStatus::WriteFailed, output,
                        QStringLiteral("something other than a file of that name is in the way"));
    return true;
}

// Opens a job's output with the permissions of the file it stands for, so
// that a private file stays private through the .vlt and back.
bool OpenOutput(Job& job, WriteFile& out, const QString& permissionsOf)
{
    FileError error;
    if (!out.Open(error))
        return job.Fail(JobStatus::WriteFailed, error);
    out.SetPermissions(QFileInfo(permissionsOf).permissions());
    return true;
}

struct FileStamp {
    std::int64_t size = -1;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};

FileStamp Stamp(const QString& path)
{
    const QFileInfo info(path);
    return {info.size(), info.lastModified()};
}

bool Encrypt(Job& job, const QString& path)
{
    CipherState& state = job.state;
    const QString output = EncryptedName(path);
    job.outcome.output = output;
    if (!CheckChosen(job, path) || !CheckOutput(job, output))
        return false;
    if (!SeedsSealable(state.Seed1, state.Seed2))
        return job.Fail(JobStatus::BadSeeds, path, QStringLiteral("their texts must each fill 15 characters"));

    job.progress.Stage(JobStage::Compressing);
    FileError error;
    ReadFile source;
    if (!source.Open(path, error))
        return job.Fail(JobStatus::ReadFailed, error);
    const FileStamp before = Stamp(path);
    auto scratch = std::make_unique<ScratchFile>(path, job.faults);
    if (!scratch->Open(error))
        return job.Fail(JobStatus::WriteFailed, error);
    std::vector<MemberRecord> members;
    if (!CompressSource(job, source, *scratch, members))
        return false;

    job.progress.Stage(JobStage::Encrypting);
    SealHeader(state);
    BuildMaskTable(state, job.random);
    SeedPayload(state, job.random);

    WriteFile out(output, job.faults);
    if (!OpenOutput(job, out, path))
        return false;
    const auto* header = reinterpret_cast<const std::uint8_t*>(state.HeaderText.data());
    if (!out.Append({header, static_cast<std::size_t>(kHeaderSize)}, error))
        return job.Fail(JobStatus::WriteFailed, error);
    const ReadFn readScratch = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return scratch->ReadExactly(offset, into, e);
    };
    const ChunkFn write = [&](const Bytes& bytes) {
        return out.Append(bytes, error) || job.Fail(JobStatus::WriteFailed, error);
    };
    if (!TransformPayload(job, readScratch, 0, scratch->Size(), state, job.random, true, write))
        return false;
    scratch.reset();

    job.progress.Stage(JobStage::Checking);
    if (!CheckWritten(job, out, members))
        return false;
    // The source must still be what was read: bytes written to it meanwhile
    // would be lost with it. A source that something else removed meanwhile
    // lives on in the checked .vlt, which is kept.
    const FileStamp after = Stamp(path);
    const bool removedMeanwhile = !QFileInfo::exists(path);
    if (after != before && !removedMeanwhile)
        return job.Fail(JobStatus::CheckFailed, path, QStringLiteral("the file changed while it was being encrypted"));
    if (!out.Commit(error))
        return job.Fail(JobStatus::WriteFailed, error);
    source.Close();
    if (!removedMeanwhile && !RemoveFile(path, error))
        return job.Fail(JobStatus::DeleteFailed, error);
    return true;
}

bool Decrypt(Job& job, const QString& path)
{
    CipherState& state = job.state;
    const QString output = RestoredName(path);
    job.outcome.output = output;
    if (!CheckChosen(job, path))
        return false;
    if (output.isEmpty())
        return job.Fail(JobStatus::BadName, path,
                        QStringLiteral("without its last four characters its name leaves no file name"));
    if (!CheckOutput(job, output))
        return false;

    job.progress.Stage(JobStage::Decrypting);
    FileError error;
    ReadFile encrypted;
    if (!encrypted.Open(path, error))
        return job.Fail(JobStatus::ReadFailed, error);
    Bytes header(kHeaderSize);
    const std::int64_t got = encrypted.ReadAt(0, header, error);
    if (got < 0)
        return job.Fail(JobStatus::ReadFailed, error);
    if (got < kHeaderSize || !CheckHeader(state, ByteText(header.begin(), header.end())))
        return job.Fail(JobStatus::WrongPassword, path, QStringLiteral("the password does not open this file"));

    BuildMaskTable(state, job.random);
    SeedPayload(state, job.random);
    WriteFile out(output, job.faults);
    if (!OpenOutput(job, out, path))
        return false;
    if (!DecryptInto(job, encrypted, out))
        return false;
    if (!out.Commit(error))
        return job.Fail(JobStatus::WriteFailed, error);
    encrypted.Close();
    if (!RemoveFile(path, error))
        return job.Fail(JobStatus::DeleteFailed, error);
    return true;
}

template <class Body>
JobOutcome RunJob(const QString& path, CipherState& state, Random& random, const ProgressFn& progress,
                  const JobOptions& options, Body body)
{
    Job job(path, state, random, progress, options);
    try {
        if (body(job, path))
            job.outcome.status = JobStatus::Success;
    } catch (const std::exception& e) {
        job.Fail(JobStatus::InternalError, path, QString::fromLocal8Bit(e.what()));
    }
    return job.outcome;
}

}  // namespace

QString StageCaption(JobStage stage)
{
    switch (stage) {
    case JobStage::Compressing:
        return QStringLiteral("Compressing File");
    case JobStage::Encrypting:
        return QStringLiteral("Encrypting File");
    case JobStage::Checking:
        return QStringLiteral("Checking File");
    case JobStage::Decrypting:
        return QStringLiteral("Decrypting File");
    case JobStage::Decompressing:
        return QStringLiteral("Decompressing");
    }
    return {};
}

JobOutcome EncryptFile(const QString& path, CipherState& state, Random& random, const ProgressFn& progress,
                       const JobOptions& options)
{
    return RunJob(path, state, random, progress, options, Encrypt);
}

JobOutcome DecryptFile(const QString& path, CipherState& state, Random& random, const ProgressFn& progress,
                       const JobOptions& options)
{
    return RunJob(path, state, random, progress, options, Decrypt);
}

}  // namespace coffrix
