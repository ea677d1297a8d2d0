#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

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

QByteArray ProcPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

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
        FileCall(faults_, [&] {
            return ::sync_file_range(fd_, writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        });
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

void NewFile::DropCachedPages()
{
    FileCall(faults_, [&] { return ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); });
}

void NewFile::SettleRange(std::int64_t offset, std::int64_t length) const
{
    FileCall(faults_, [&] {
        return ::sync_file_range(fd_, offset, length,
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    });
    FileCall(faults_, [&] { return ::posix_fadvise(fd_, offset, length, POSIX_FADV_DONTNEED); });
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

bool NewFile::TakeAttributesOf(const SourceFile& source, FileError& error)
{
    struct stat src {}, own {};
    if (FileCall(faults_, [&] { return ::fstat(source.Fd(), &src); }) != 0)
        return Fail(error, errno);
    // The owner where the system lets us set it, or at least the group.
    if (FileCall(faults_, [&] { return ::fchown(fd_, src.st_uid, src.st_gid); }) != 0
        && FileCall(faults_, [&] { return ::fchown(fd_, static_cast<uid_t>(-1), src.st_gid); }) != 0) {
        // Neither: the file stays ours, and its group is seen to below.
    }
    if (FileCall(faults_, [&] { return ::fstat(fd_, &own); }) != 0)
        return Fail(error, errno);
    const bool groupKept = own.st_gid == src.st_gid;

    if (FileCall(faults_, [&] {
            return ::perm_copy_fd(source.Path().constData(), source.Fd(), shownPath_.constData(), fd_, nullptr);
        })
        != 0) {
        // The owner's own bits alone are never more open than the source.
        if (FileCall(faults_, [&] { return ::fchmod(fd_, src.st_mode & S_IRWXU); }) != 0)
            return Fail(error, errno);
    }
    if (FileCall(faults_, [&] {
            return ::attr_copy_fd(source.Path().constData(), source.Fd(), shownPath_.constData(), fd_, nullptr,
                                  nullptr);
        })
        != 0) {
        Fail(error, errno);
        error.reason = QStringLiteral("its extended attributes could not be carried over (%1)").arg(error.reason);
        return false;
    }
    if (FileCall(faults_, [&] { return ::fstat(fd_, &own); }) != 0)
        return Fail(error, errno);
    mode_t mode = own.st_mode & 07777;
    // Another group than the source's must not get the source group's rights.
    if (!groupKept)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX);
    if (mode != (own.st_mode & 07777) && FileCall(faults_, [&] { return ::fchmod(fd_, mode); }) != 0)
        return Fail(error, errno);
    return true;
}

bool NewFile::SetModified(const timespec& modified, FileError& error)
{
    if (!SetSize(error))
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    return FileCall(faults_, [&] { return ::futimens(fd_, times); }) == 0 || Fail(error, errno);
}

bool NewFile::LinkUnnamed(const QByteArray& name, int& err)
{
    if (FileCall(faults_, [&] {
            return ::linkat(AT_FDCWD, ProcPath(fd_).constData(), folder_.Fd(), name.constData(), AT_SYMLINK_FOLLOW);
        })
        == 0)
        return true;
    err = errno;
    if (err == ENOENT
        && FileCall(faults_, [&] { return ::linkat(fd_, "", folder_.Fd(), name.constData(), AT_EMPTY_PATH); }) == 0)
        return true;
    if (err == ENOENT)
        err = errno;
    return false;
}

bool NewFile::CloseFile(FileError& error)
{
    const int fd = fd_;
    fd_ = -1;
    return FileCall(faults_, [&] { return ::close(fd); }) == 0 || Fail(error, errno);
}

bool NewFile::Commit(bool replace, FileError& error)
{
    const auto exists = [&] {
        error = {JobStatus::OutputExists, shownPath_, QStringLiteral("it already exists")};
        return false;
    };
    if (!SetSize(error))
        return false;
    if (faults_ && faults_->Seams().flushFails)
        return Fail(error, EIO);
    if (FileCall(faults_, [&] { return ::fsync(fd_); }) != 0)
        return Fail(error, errno);

    int err = 0;
    bool leftOver = false;  // named, but the temporary name could not be removed
    FileError left;
    const int dir = folder_.Fd();
    const auto rename = [&](const char* from, const char* to) {
        return FileCall(faults_, [&] { return ::renameat(dir, from, dir, to); }) == 0;
    };
    if (unnamed_) {
        if (!replace) {
            if (!LinkUnnamed(name_, err))
                return err == EEXIST ? exists() : Fail(error, err);
        } else {
            // Named first under a temporary, then renamed over the old file
            // in one step, so that the name always holds a whole file.
            for (int attempt = 0;; ++attempt) {
                temporaryName_ = TemporaryName();
                if (LinkUnnamed(temporaryName_, err))
                    break;
                temporaryName_.clear();
                if (err != EEXIST || attempt == 100)
                    return Fail(error, err);
            }
            if (!rename(temporaryName_.constData(), name_.constData()))
                return Fail(error, errno);  // the destructor removes the temporary
        }
        temporaryName_.clear();
        unnamed_ = false;
        named_ = true;
        if (!CloseFile(error))
            return false;
    } else {
        if (!CloseFile(error))
            return false;
        const char* from = temporaryName_.constData();
        const char* to = name_.constData();
        if (replace) {
            if (!rename(from, to))
                return Fail(error, errno);
        } else if (!ExclusiveRename(from, to, err)) {
            if (err == EEXIST)
                return exists();
            if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
                return Fail(error, err);
            // No such rename here: a hard link refuses a taken name too.
            if (FileCall(faults_, [&] { return ::linkat(dir, from, dir, to, 0); }) == 0) {
                leftOver = !DropTemporaryName(left);
            } else if (errno == EEXIST) {
                return exists();
            } else if (errno == EPERM || errno == EOPNOTSUPP) {
                // Nor links (FAT): look, then rename. Only another program
                // creating the name in between could be replaced.
                if (Inspect(folder_, name_) != NameHolds::Nothing)
                    return exists();
                if (!rename(from, to))
                    return Fail(error, errno);
            } else {
                return Fail(error, errno);
            }
        }
        temporaryName_.clear();
        named_ = true;
    }
    if (!folder_.Sync(error))
        return false;
    if (leftOver)
        error = left;
    return !leftOver;
}

bool NewFile::ExclusiveRename(const char* from, const char* to, int& err)
{
    if (faults_ && faults_->Seams().noExclusiveRename) {
        err = EINVAL;
        return false;
    }
    const int dir = folder_.Fd();
    if (FileCall(faults_, [&] { return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE); }) == 0)
        return true;
    err = errno;
    return false;
}

bool NewFile::DropTemporaryName(FileError& error)
{
    const QByteArray& name = temporaryName_;
    if (FileCall(faults_, [&] { return ::unlinkat(folder_.Fd(), name.constData(), 0); }) == 0)
        return true;
    const int err = errno;
    // A removal can report an error after it happened: whether the name is
    // gone is what counts.
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstatat(folder_.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW); }) != 0
        && errno == ENOENT)
        return true;
    error = ErrnoError(JobStatus::TemporaryNameLeft, folder_.PathOf(name), err);
    return false;
}

ScratchFile::ScratchFile(const Folder& folder)
    : file_(folder, QByteArray("coffrix-work"), NewFileOptions{.writeBackEarly = false})
{
    file_.shownPath_ = folder.ShownPath();
}

}  // namespace coffrix
