// How a file job runs
// ===================
//
// Encryption goes through three stages, decryption through two:
//
//   Compressing    source -> scratch file      pieces of the source become gzip
//                                              members, compressed in parallel
//   Encrypting     scratch -> FILE.vlt         header, then the blocks
//   Checking       FILE.vlt -> (nothing)       read back, decrypt, decompress,
//                                              compare with the source's CRC-32
//
//   Decrypting     FILE.vlt -> scratch file    header check, then the blocks
//   Decompressing  scratch -> restored file    member by member
//
// Threads. The job's own thread does all file I/O and everything that must
// happen in file order: reading pieces, writing members in order, and
// drawing every block's columns from the generator. What is independent --
// compressing one piece, transforming a chunk of blocks whose columns are
// already drawn -- runs on a pool with one thread per core. OrderedWork
// keeps at most two tasks per thread in flight and hands results back in
// order, so memory is bounded by a few pieces per thread (plus the gzip
// reader's one largest member) whatever the file size.
//
// Files. The intermediate is a scratch file beside the chosen file, unnamed
// where the system allows. Outputs are written under a temporary and take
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
#include "FileJobs.h"

#include "BlockTransform.h"
#include "JobFiles.h"
#include "MaskTable.h"
#include "OrderedWork.h"
#include "SealedHeader.h"
#include "VltFormat.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThreadPool>

#include <libdeflate.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace coffrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kChunkBlocks = 64;  // blocks handed to a worker at once
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

class Progress {
public:
    explicit Progress(const ProgressFn& report) : report_(report) {}

    void Stage(JobStage stage)
    {
        stage_ = stage;
        last_ = -1;
        Set(0);
    }

    void Set(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        if (percent == last_)
            return;
        last_ = percent;
        if (report_)
            report_(stage_, percent);
    }

    void Fraction(std::int64_t done, std::int64_t total)
    {
        Set(total > 0 ? static_cast<int>(done * 100 / total) : 0);
    }

    // The bar after the i-th of N full blocks.
    void Blocks(std::int64_t fullBlocksDone, std::int64_t blockCount)
    {
        const float step = 100.0f / static_cast<float>(blockCount);
        Set(static_cast<int>(FloorInt(static_cast<float>(fullBlocksDone) * step)));
    }

private:
    const ProgressFn& report_;
    JobStage stage_ = JobStage::Compressing;
    int last_ = -1;
};

struct Job {
    Job(const QString& chosen, CipherState& state, Random& random, const ProgressFn& report,
        const JobOptions& options)
        : state(state), random(random), progress(report), faults(options.failWritesAfter),
          pieceSize(std::clamp<std::size_t>(options.pieceSize, 1, kMaxMemberContent))
    {
        const int threads = options.threads > 0
            ? options.threads
            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        pool.setMaxThreadCount(threads);
        depth = 2 * static_cast<std::size_t>(threads);
        outcome.chosen = chosen;
    }

    bool Fail(JobStatus status, const QString& path, const QString& reason)
    {
        outcome.status = status;
        outcome.path = path;
        outcome.reason = reason;
        return false;
    }

    bool Fail(JobStatus status, const FileError& error)
    {
        if (error.diskFull && (status == JobStatus::WriteFailed))
            status = JobStatus::DiskFull;
        return Fail(status, error.path, error.reason);
    }

    CipherState& state;
    Random& random;
    Progress progress;
    WriteFaults faults;
    std::size_t pieceSize;
    std::size_t depth = 2;
    QThreadPool pool;
    JobOutcome outcome;
};

// What the source held, as read: its size and CRC-32.
struct Digest {
    std::uint32_t crc = 0;
    std::int64_t size = 0;

    void Add(std::span<const std::uint8_t> bytes)
    {
        crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
        size += static_cast<std::int64_t>(bytes.size());
    }
    bool operator==(const Digest&) const = default;
};

using ReadFn = std::function<bool(std::int64_t offset, std::span<std::uint8_t> into, FileError&)>;
using SinkFn = std::function<bool(std::span<const std::uint8_t> bytes)>;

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

// Compresses the source into the scratch file, piece by piece, in parallel.
bool CompressSource(Job& job, const ReadFile& source, WriteFile& scratch, Digest& digest)
{
    OrderedWork<Bytes> work(job.pool, job.depth);
    FileError error;
    auto writeOldest = [&] {
        const Bytes member = work.TakeOldest();
        return scratch.Append(member, error) || job.Fail(JobStatus::WriteFailed, error);
    };

    const std::int64_t total = source.Size();
    std::int64_t offset = 0;
    do {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(job.pieceSize), total - offset));
        Bytes piece(want);
        if (!source.ReadExactly(offset, piece, error))
            return job.Fail(JobStatus::ReadFailed, error);
        digest.Add(piece);
        if (work.Full() && !writeOldest())
            return false;
        work.Submit([piece = std::move(piece)] { return CompressMember(piece); });
        offset += static_cast<std::int64_t>(want);
        job.progress.Fraction(offset, total);
    } while (offset < total);

    while (!work.Empty())
        if (!writeOldest())
            return false;
    return true;
}

// Transforms a payload of `size` bytes read through `read` from `offset`:
// the columns of every block are drawn here, in file order, and chunks of
// blocks are transformed on the pool; `sink` takes the results in order.
bool TransformPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t size,
                      const CipherState& state, Random& random, bool encrypt, const SinkFn& sink,
                      JobStatus readFailure)
{
    struct Chunk {
        Bytes bytes;
        std::vector<BlockColumns> columns;
        std::int64_t endBlock = 0;  // blocks done once this chunk is written
    };
    OrderedWork<Chunk> work(job.pool, job.depth);
    const std::int64_t blocks = BlockCount(size);
    const std::int64_t fullBlocks = size / kBlockSize;
    auto writeOldest = [&] {
        const Chunk chunk = work.TakeOldest();
        if (!sink(chunk.bytes))
            return false;
        job.progress.Blocks(std::min(chunk.endBlock, fullBlocks), blocks);
        return true;
    };

    FileError error;
    for (std::int64_t first = 0; first < blocks; first += kChunkBlocks) {
        Chunk chunk;
        chunk.endBlock = std::min(blocks, first + kChunkBlocks);
        const std::int64_t start = first * kBlockSize;
        const std::int64_t end = std::min(size, chunk.endBlock * kBlockSize);
        chunk.bytes.resize(static_cast<std::size_t>(end - start));
        if (!read(offset + start, chunk.bytes, error))
            return job.Fail(readFailure, error);
        for (std::int64_t b = first; b < chunk.endBlock; ++b)
            chunk.columns.push_back(DrawBlockColumns(random));

        if (work.Full() && !writeOldest())
            return false;
        work.Submit([chunk = std::move(chunk), &state, encrypt, size, first]() mutable {
            std::size_t at = 0;
            for (std::size_t i = 0; i < chunk.columns.size(); ++i) {
                const auto length = static_cast<std::size_t>(
                    BlockLength(size, first + static_cast<std::int64_t>(i)));
                const std::span<std::uint8_t> block(chunk.bytes.data() + at, length);
                if (encrypt)
                    EncryptBlockWith(state, chunk.columns[i], block);
                else
                    DecryptBlockWith(state, chunk.columns[i], block);
                at += length;
            }
            return std::move(chunk);
        });
    }
    while (!work.Empty())
        if (!writeOldest())
            return false;
    return true;
}

// Decodes every member the reader can complete, handing each to `member`.
// Returns false on a damaged stream (recorded) or when `member` fails.
bool DrainMembers(Job& job, GzipMemberReader& reader, bool inputEnded, const SinkFn& member)
{
    for (;;) {
        switch (reader.Next(inputEnded)) {
        case GzipMemberReader::Step::Member:
            if (!member(reader.Content()))
                return false;
            continue;
        case GzipMemberReader::Step::NeedInput:
        case GzipMemberReader::Step::End:
            return true;
        case GzipMemberReader::Step::Damaged:
            return job.Fail(JobStatus::Damaged, job.outcome.chosen, QString::fromLatin1(reader.Problem()));
        }
    }
}

// Reads the new file back from disk and decodes it as a reader would, with
// a copy of the keys and a generator of its own.
bool CheckWritten(Job& job, const WriteFile& written, const Digest& source)
{
    const auto checkFailed = [&](const QString& reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, reason);
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return written.ReadExactly(offset, into, error);
    };

    auto reader = std::make_unique<CipherState>(job.state);
    Bytes header(kHeaderSize);
    FileError error;
    if (!read(0, header, error))
        return job.Fail(JobStatus::ReadFailed, error);
    if (!CheckHeader(*reader, ByteText(header.begin(), header.end())) || reader->Seed1 != job.state.Seed1
        || reader->Seed2 != job.state.Seed2)
        return checkFailed(QStringLiteral("its header did not open"));

    Random random;
    RandomReset(random);
    RandomSeed(random, reader->Seed2 - reader->PasswordSum);
    GzipMemberReader gunzip;
    Digest decoded;
    const SinkFn addMember = [&](std::span<const std::uint8_t> bytes) {
        decoded.Add(bytes);
        return true;
    };
    const SinkFn feed = [&](std::span<const std::uint8_t> bytes) {
        gunzip.Append(bytes);
        return DrainMembers(job, gunzip, false, addMember);
    };
    const std::int64_t payload = written.Size() - kPayloadOffset;
    if (!TransformPayload(job, read, kPayloadOffset, payload, *reader, random, false, feed,
                          JobStatus::ReadFailed)
        || !DrainMembers(job, gunzip, true, addMember)) {
        if (job.outcome.status == JobStatus::Damaged)
            return checkFailed(QStringLiteral("its compressed data did not decode"));
        return false;
    }
    if (decoded != source)
        return checkFailed(QStringLiteral("it decoded to other bytes than the source"));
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
    Digest digest;
    if (!CompressSource(job, source, *scratch, digest))
        return false;

    job.progress.Stage(JobStage::Encrypting);
    SealHeader(state);
    BuildMaskTable(state, job.random);
    RandomReset(job.random);
    RandomSeed(job.random, state.Seed2 - state.PasswordSum);

    WriteFile out(output, job.faults);
    if (!out.Open(error))
        return job.Fail(JobStatus::WriteFailed, error);
    out.SetPermissions(QFileInfo(path).permissions());
    const auto* header = reinterpret_cast<const std::uint8_t*>(state.HeaderText.data());
    if (!out.Append({header, static_cast<std::size_t>(kHeaderSize)}, error))
        return job.Fail(JobStatus::WriteFailed, error);
    const ReadFn readScratch = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return scratch->ReadExactly(offset, into, e);
    };
    const SinkFn write = [&](std::span<const std::uint8_t> bytes) {
        return out.Append(bytes, error) || job.Fail(JobStatus::WriteFailed, error);
    };
    if (!TransformPayload(job, readScratch, 0, scratch->Size(), state, job.random, true, write,
                          JobStatus::ReadFailed))
        return false;
    scratch.reset();

    job.progress.Stage(JobStage::Checking);
    if (!CheckWritten(job, out, digest))
        return false;
    // The source must still be what was read: bytes written to it meanwhile
    // would be lost with it.
    if (Stamp(path) != before)
        return job.Fail(JobStatus::CheckFailed, path, QStringLiteral("the file changed while it was being encrypted"));
    if (!out.Commit(error))
        return job.Fail(JobStatus::WriteFailed, error);
    if (!RemoveFile(path, error))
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
    auto scratch = std::make_unique<ScratchFile>(path, job.faults);
    if (!scratch->Open(error))
        return job.Fail(JobStatus::WriteFailed, error);
    RandomReset(job.random);
    RandomSeed(job.random, state.Seed2 - state.PasswordSum);
    const ReadFn readEncrypted = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& e) {
        return encrypted.ReadExactly(offset, into, e);
    };
    const SinkFn toScratch = [&](std::span<const std::uint8_t> bytes) {
        return scratch->Append(bytes, error) || job.Fail(JobStatus::WriteFailed, error);
    };
    const std::int64_t payload = encrypted.Size() - kPayloadOffset;
    if (!TransformPayload(job, readEncrypted, kPayloadOffset, payload, state, job.random, false, toScratch,
                          JobStatus::ReadFailed))
        return false;

    job.progress.Stage(JobStage::Decompressing);
    WriteFile out(output, job.faults);
    if (!out.Open(error))
        return job.Fail(JobStatus::WriteFailed, error);
    out.SetPermissions(QFileInfo(path).permissions());
    GzipMemberReader gunzip;
    const SinkFn write = [&](std::span<const std::uint8_t> bytes) {
        return out.Append(bytes, error) || job.Fail(JobStatus::WriteFailed, error);
    };
    Bytes chunk;
    for (std::int64_t offset = 0; offset < scratch->Size(); offset += static_cast<std::int64_t>(chunk.size())) {
        chunk.resize(static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(kReadChunk), scratch->Size() - offset)));
        if (!scratch->ReadExactly(offset, chunk, error))
            return job.Fail(JobStatus::ReadFailed, error);
        gunzip.Append(chunk);
        if (!DrainMembers(job, gunzip, false, write))
            return false;
        job.progress.Fraction(gunzip.Consumed(), scratch->Size());
    }
    if (!DrainMembers(job, gunzip, true, write))
        return false;
    job.progress.Set(100);
    scratch.reset();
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
