#include "jobs/internal/FolderDecrypt.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderRestore.h"
#include "jobs/internal/FreeSpace.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/PlanState.h"
#include "jobs/internal/PutInPlace.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <span>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

constexpr int kScratchTries = 16;

// The archive's bytes from the member writer's thread to the restore's,
// without a copy: each frame's content is lent until the restore's reader
// asks for the next piece (libarchive keeps a piece until then).
class Handoff {
public:
    explicit Handoff(Job& job) : job_(job) {}

    // The writer's thread: lends `bytes` and waits until they are let go.
    // False once the job has halted.
    bool Give(std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty())
            return !job_.Halted();
        std::unique_lock lock(mutex_);
        current_ = bytes;
        lent_ = true;
        changed_.notify_all();
        changed_.wait(lock, job_.HaltToken(), [&] { return !lent_ || done_; });
        return !job_.Halted();
    }

    // The writer's: no more bytes will come.
    void End()
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    // The restore's (an ArchivePull): the next piece, the one before it
    // let go; an empty one at the end.
    bool Take(std::span<const std::uint8_t>& piece)
    {
        std::unique_lock lock(mutex_);
        if (taken_) {
            taken_ = false;
            lent_ = false;
            changed_.notify_all();
        }
        if (!changed_.wait(lock, job_.HaltToken(), [&] { return lent_ || ended_; }))
            return false;
        if (lent_) {
            piece = current_;
            taken_ = true;
        } else {
            piece = {};
        }
        return true;
    }

    // The restore's: it has ended, and lets go of whatever it holds.
    void Done()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        lent_ = taken_ = false;
        changed_.notify_all();
    }

private:
    Job& job_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::span<const std::uint8_t> current_;
    bool lent_ = false;   // current_ is the writer's loan, not yet let go
    bool taken_ = false;  // the restore holds it
    bool ended_ = false;
    bool done_ = false;
};

// The private folder a folder is restored into, beside where it goes, and
// its removal unless it was named.
class ScratchFolder {
public:
    ScratchFolder(Job& job, Folder& parent, const QByteArray& outputName) : job_(job), parent_(parent)
    {
        // ".NAME.XXXXXX", NAME shortened where the whole would be too long.
        const auto room = static_cast<qsizetype>(std::max<long>(parent.LongestName() - 8, 1));
        stem_ = '.' + outputName.left(room) + '.';
    }

    ~ScratchFolder() { Remove(); }

    bool Create()
    {
        for (int tries = 0;; ++tries) {
            name_ = stem_ + job_.files.TemporarySuffix();
            if (FileCall(&job_.files, [&] { return ::mkdirat(parent_.Fd(), name_.constData(), S_IRWXU); }) == 0)
                break;
            if (errno != EEXIST || tries + 1 >= kScratchTries)
                return job_.Fail(ErrnoError(JobStatus::WriteFailed, parent_.PathOf(name_), errno));
        }
        made_ = true;
        fd_ = FileCall(&job_.files, [&] {
            return ::openat(parent_.Fd(), name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        struct stat st {};
        if (fd_ < 0 || FileCall(&job_.files, [&] { return ::fstat(fd_, &st); }) != 0)
            return job_.Fail(ErrnoError(JobStatus::WriteFailed, parent_.PathOf(name_), errno));
        // Made a moment ago by this process: anything else under its name
        // is someone else's doing.
        if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != S_IRWXU || st.st_nlink != 2)
            return job_.Fail(JobStatus::WriteFailed, parent_.PathOf(name_),
                             QStringLiteral("the folder made for the restore was replaced"));
        return true;
    }

    int Fd() const { return fd_; }
    QByteArray Shown() const { return parent_.PathOf(name_); }

    // Renames the restored folder to `name`, never over anything, and
    // flushes the folder it is in.
    bool Name(const QByteArray& name)
    {
        if (FileCall(&job_.files, [&] {
                return ::renameat2(parent_.Fd(), name_.constData(), parent_.Fd(), name.constData(), RENAME_NOREPLACE);
            })
            != 0) {
            if (errno == EEXIST)
                return job_.Fail(JobStatus::OutputExists, parent_.PathOf(name), QStringLiteral("it already exists"));
            return job_.Fail(ErrnoError(JobStatus::WriteFailed, parent_.PathOf(name), errno));
        }
        named_ = true;
        job_.outcome.outputWritten = true;
        FileError error;
        return parent_.Sync(error) || job_.Fail(error);
    }

private:
    // What a failure leaves goes, bottom-up; the calls are not the job's
    // to fail, as those that closed its files after a failure are not.
    void Remove()
    {
        if (made_ && !named_) {
            FileError error;
            if (fd_ < 0 || EmptyFolder(nullptr, fd_, Shown(), error))
                ::unlinkat(parent_.Fd(), name_.constData(), AT_REMOVEDIR);
            FileError unused;
            parent_.Sync(unused);
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    Job& job_;
    Folder& parent_;
    QByteArray stem_;
    QByteArray name_;
    int fd_ = -1;
    bool made_ = false;
    bool named_ = false;
};

// The .vlt goes once the folder is named, if its name still holds the very
// file that was read.
bool RemoveChosen(Job& job, PlanState& plan)
{
    if (job.keepSource) {
        job.outcome.sourceKept = true;
        return true;
    }
    return RemoveChosenIfSame(job, plan);
}

}  // namespace

std::optional<FrameFacts> PeekFacts(Job& job, const ReadFn& read, std::int64_t sealedSize, const StrongKeys& keys)
{
    if (sealedSize <= static_cast<std::int64_t>(kTagSize))
        return std::nullopt;
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(sealedSize, kSealedChunkSize));
    Bytes chunk(length);
    FileError error;
    if (!read(kStrongPayloadOffset, chunk, error)) {
        job.Fail(error);
        return std::nullopt;
    }
    const bool last = sealedSize <= static_cast<std::int64_t>(kSealedChunkSize);
    if (!OpenChunk(keys, 0, last, chunk))
        return std::nullopt;
    ZstdFrameReader reader;
    reader.Append(std::span(chunk).first(length - kTagSize));
    sodium_memzero(chunk.data(), chunk.size());
    for (;;) {
        switch (reader.Next(last)) {
        case ZstdFrameReader::Step::Facts:
            return reader.Facts();
        case ZstdFrameReader::Step::NeedInput:
        case ZstdFrameReader::Step::Refused:
        case ZstdFrameReader::Step::Frame:
        case ZstdFrameReader::Step::End:
            return std::nullopt;
        }
    }
}

bool DecryptFolder(Job& job, PlanState& plan, const PlainSource& source, std::int64_t plainSize,
                   const FrameFacts& facts)
{
    Folder& out = plan.OutFolder();
    // A file of that name is never replaced by a folder.
    if (Inspect(out, plan.outputName) != NameHolds::Nothing)
        return job.Fail(JobStatus::OutputExists, out.PathOf(plan.outputName), QStringLiteral("it already exists"));
    if (facts.expectedSize) {
        const auto needed = static_cast<std::int64_t>(std::min<std::uint64_t>(*facts.expectedSize, INT64_MAX));
        if (const std::optional<FileError> refusal = SpaceRefusal(needed, out, job.outcome))
            return job.Fail(*refusal);
    }
    ScratchFolder scratch(job, out, plan.outputName);
    if (!scratch.Create())
        return false;

    Handoff handoff(job);
    bool restored = false;
    RestoredCount count;
    std::optional<StreamFacts> decoded;
    {
        const ArchivePull pull = [&](std::span<const std::uint8_t>& piece) { return handoff.Take(piece); };
        JobThread restore(job, FaultSite::Writer, [&] {
            struct Done {
                Handoff& handoff;
                ~Done() { handoff.Done(); }
            } done{handoff};
            restored = RestoreArchive(job, scratch.Fd(), scratch.Shown(), pull, count);
        });
        const MemberFn give = [&](std::span<const std::uint8_t> content, std::uint32_t) {
            return handoff.Give(content);
        };
        decoded = DecodePayload(job, source, CompressedForm::ZstdFrames, plainSize, give, Decoding::Restore);
        handoff.End();
        restore.Join();
    }
    if (!decoded || !restored || job.Halted())
        return false;
    job.outcome.folderItems = count.entries - 1;
    if (!decoded->folder)
        return job.Fail(JobStatus::Damaged, job.outcome.chosen, QStringLiteral("its facts changed as it was read"));
    FileError error;
    if (!plan.ReadsStream()) {
        switch (plan.chosen.ChangedSinceOpen(error)) {
        case SourceFile::Change::Same:
            break;
        case SourceFile::Change::Changed:
            return job.Fail(JobStatus::SourceChanged, plan.chosen.Path(),
                            QStringLiteral("it changed while it was being decrypted"));
        case SourceFile::Change::Unknown:
            return job.Fail(error);
        }
    }
    if (!job.BeginCommit() || !scratch.Name(plan.outputName))
        return false;
    return plan.ReadsStream() || RemoveChosen(job, plan);
}

}  // namespace coffrix
