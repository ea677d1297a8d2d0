// Creating a new file -- unnamed where the system allows it, private in any
// case -- and writing it: appended runs of bytes, zeros left as holes in a
// sparse file, an early start of the write-back, and its flush.
#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;
// Room left in a 255-byte name for the temporary suffix.
constexpr qsizetype kTemporaryStem = 200;
// Holes are made a file-system block at a time, within these bounds.
constexpr std::int64_t kLeastHoleBlock = 4096;
constexpr std::int64_t kMostHoleBlock = std::int64_t{1} << 20;

bool AllZero(const std::uint8_t* bytes, std::int64_t count)
{
    static const std::array<std::uint8_t, 4096> zeros{};
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, zeros.size()));
        if (std::memcmp(bytes, zeros.data(), n) != 0)
            return false;
        bytes += n;
        count -= static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace

NewFile::NewFile(const Folder& folder, QByteArray name, NewFileOptions options)
    : shownPath_(folder.PathOf(name)), folder_(folder), faults_(folder.Faults()), name_(std::move(name)),
      options_(options)
{
}

NewFile::~NewFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!named_ && !temporaryName_.isEmpty())
        ::unlinkat(folder_.Fd(), temporaryName_.constData(), 0);
}

bool NewFile::Fail(FileError& error, int err) const
{
    error = ErrnoError(JobStatus::WriteFailed, shownPath_, err);
    return false;
}

QByteArray NewFile::TemporaryName() const
{
    const QByteArray suffix = faults_ ? faults_->TemporarySuffix() : FileFaults().TemporarySuffix();
    return name_.left(kTemporaryStem) + ".coffrix-" + suffix;
}

bool NewFile::Create(FileError& error)
{
    const bool noUnnamed = faults_ && faults_->Seams().noUnnamedFiles;
    fd_ = noUnnamed ? -1 : FileCall(faults_, [&] {
        return ::openat(folder_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    });
    if (fd_ >= 0) {
        // An unnamed file is named through /proc; without it, it never could be.
        struct stat st {};
        if (FileCall(faults_, [&] { return ::lstat(ProcPath(fd_).constData(), &st); }) == 0) {
            unnamed_ = true;
        } else {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0 && !CreateNamedTemporary(error))
        return false;
    // 0600 whatever the umask made of it.
    if (FileCall(faults_, [&] { return ::fchmod(fd_, 0600); }) != 0)
        return Fail(error, errno);
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0)
        return Fail(error, errno);
    key_ = {st.st_dev, st.st_ino};
    if (options_.sparse)
        holeBlock_ = std::clamp<std::int64_t>(st.st_blksize, kLeastHoleBlock, kMostHoleBlock);
    return true;
}

bool NewFile::CreateNamedTemporary(FileError& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName();
        fd_ = FileCall(faults_, [&] {
            return ::openat(folder_.Fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd_ >= 0) {
            temporaryName_ = name;
            return true;
        }
        if (errno != EEXIST)
            return Fail(error, errno);
    }
    return Fail(error, EEXIST);
}

bool NewFile::CreateAnonymous(FileError& error)
{
    if (!Create(error))
        return false;
    if (unnamed_)
        return true;
    // Nothing ever opens it by name: it loses its name at once, and the
    // folder is flushed, so that neither a killed job nor a power cut
    // leaves it behind.
    if (FileCall(faults_, [&] { return ::unlinkat(folder_.Fd(), temporaryName_.constData(), 0); }) != 0)
        return Fail(error, errno);
    temporaryName_.clear();
    return folder_.Sync(error);
}

bool NewFile::Write(const std::uint8_t* bytes, std::int64_t count, std::int64_t at, FileError& error)
{
    const std::int64_t allowed = faults_ ? faults_->AllowWrite(count) : count;
    std::int64_t done = 0;
    while (done < allowed) {
        const bool takesNothing = faults_ && faults_->Seams().writesTakeNothing;
        const ssize_t n = takesNothing ? 0 : FileCall(faults_, [&] {
            return ::pwrite(fd_, bytes + done, static_cast<std::size_t>(allowed - done), static_cast<off_t>(at + done));
        });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(error, errno);
        }
        if (n == 0) {
            // A write that takes nothing would take nothing again.
            Fail(error, EIO);
            error.reason = QStringLiteral("the device took none of the bytes written to it");
            return false;
        }
        done += n;
    }
    written_ = std::max(written_, at + done);
    if (allowed < count)
        return Fail(error, ENOSPC);
    return true;
}

bool NewFile::Append(std::span<const std::uint8_t> bytes, FileError& error)
{
    const auto* data = bytes.data();
    const auto total = static_cast<std::int64_t>(bytes.size());
    std::int64_t i = 0;
    while (i < total) {
        // The run of bytes up to the next hole: whole blocks of zeros,
        // aligned in the file, are left unwritten.
        std::int64_t end = i;
        while (end < total) {
            const std::int64_t at = size_ + end;
            const std::int64_t block = std::min(total - end, holeBlock_ - at % holeBlock_);
            if (options_.sparse && at % holeBlock_ == 0 && block == holeBlock_ && AllZero(data + end, block))
                break;
            end += block;
        }
        if (end > i && !Write(data + i, end - i, size_ + i, error))
            return false;
        i = end;
        while (i < total && options_.sparse && (size_ + i) % holeBlock_ == 0 && total - i >= holeBlock_
               && AllZero(data + i, holeBlock_))
            i += holeBlock_;
    }
    size_ += total;
    if (options_.writeBackEarly && written_ - writtenBack_ >= kWriteBackStep) {
        // Only starts the write-back; a failure here is one the device
        // already reported for what was written before.
        if (FileCall(faults_, [&] {
                return ::sync_file_range(fd_, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
            })
            != 0)
            return Fail(error, errno);
        writtenBack_ = written_;
    }
    return true;
}

bool NewFile::SetSize(FileError& error)
{
    // A file that ends in a hole has its length only once it is set.
    if (written_ >= size_)
        return true;
    if (FileCall(faults_, [&] { return ::ftruncate(fd_, static_cast<off_t>(size_)); }) != 0)
        return Fail(error, errno);
    written_ = size_;
    return true;
}

bool NewFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(faults_, fd_, shownPath_, offset, into, error);
}

bool NewFile::Flush(FileError& error)
{
    if (!SetSize(error))
        return false;
    if (faults_ && faults_->Seams().flushFails)
        return Fail(error, EIO);
    return FileCall(faults_, [&] { return ::fdatasync(fd_); }) == 0 || Fail(error, errno);
}

bool NewFile::DropCachedPages(FileError& error)
{
    // posix_fadvise returns its error rather than setting errno, but for
    // the failure FileCall makes.
    const int result = FileCall(faults_, [&] { return ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); });
    if (result == 0)
        return true;
    error = ErrnoError(JobStatus::CheckFailed, shownPath_, result > 0 ? result : errno);
    error.reason = QStringLiteral("its pages could not be dropped from memory to be read from the device (%1)")
                       .arg(error.reason);
    return false;
}

void NewFile::CorruptForTest()
{
    std::uint8_t byte = 0;
    const auto at = static_cast<off_t>(size_ - 1);
    if (::pread(fd_, &byte, 1, at) == 1) {
        byte ^= 0x20;
        (void)!::pwrite(fd_, &byte, 1, at);
        ::fdatasync(fd_);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }
}

ScratchFile::ScratchFile(const Folder& folder)
    : file_(folder, QByteArray("coffrix-work"), NewFileOptions{.writeBackEarly = false})
{
    file_.shownPath_ = folder.ShownPath();
}

}  // namespace coffrix
