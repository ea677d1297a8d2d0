#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;
// Room left in a 255-byte name for the temporary suffix.
constexpr qsizetype kTemporaryStem = 200;

// A name no other file in the folder has yet; the caller retries on EEXIST.
QByteArray TemporaryName(const QByteArray& stem)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 pick{std::random_device{}()};
    QByteArray name = stem.left(kTemporaryStem) + ".coffrix-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[pick() % (sizeof kLetters - 1)];
    return name;
}

QByteArray ProcPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

}  // namespace

NewFile::NewFile(const Folder& folder, QByteArray name, FileFaults& faults, bool writeBackEarly)
    : shownPath_(folder.PathOf(name)), folder_(folder), name_(std::move(name)), faults_(faults),
      writeBackEarly_(writeBackEarly)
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

bool NewFile::Create(FileError& error)
{
    fd_ = faults_.noUnnamedFiles ? -1 : ::openat(folder_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        // An unnamed file is named through /proc; without it, it never could be.
        struct stat st {};
        if (::lstat(ProcPath(fd_).constData(), &st) == 0) {
            unnamed_ = true;
            // 0600 whatever the umask made of it.
            if (::fchmod(fd_, 0600) != 0)
                return Fail(error, errno);
            return true;
        }
        ::close(fd_);
        fd_ = -1;
    }
    return CreateNamedTemporary(error);
}

bool NewFile::CreateNamedTemporary(FileError& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(name_);
        fd_ = ::openat(folder_.Fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temporaryName_ = name;
            if (::fchmod(fd_, 0600) != 0)
                return Fail(error, errno);
            return true;
        }
        if (errno != EEXIST)
            return Fail(error, errno);
    }
    return Fail(error, EEXIST);
}

bool NewFile::CreateAnonymous(FileError& error)
{
    fd_ = faults_.noUnnamedFiles ? -1 : ::openat(folder_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return ::fchmod(fd_, 0600) == 0 || Fail(error, errno);
    if (!CreateNamedTemporary(error))
        return false;
    // Nothing ever opens it by name: it loses its name at once, so that a
    // job that is killed leaves nothing behind.
    if (::unlinkat(folder_.Fd(), temporaryName_.constData(), 0) != 0)
        return Fail(error, errno);
    temporaryName_.clear();
    return true;
}

bool NewFile::Append(std::span<const std::uint8_t> bytes, FileError& error)
{
    const auto wanted = static_cast<std::int64_t>(bytes.size());
    const std::int64_t allowed = faults_.writes.Allow(wanted);
    std::int64_t done = 0;
    while (done < allowed) {
        const ssize_t n = ::write(fd_, bytes.data() + done, static_cast<std::size_t>(allowed - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(error, errno);
        }
        done += n;
    }
    size_ += done;
    if (writeBackEarly_ && size_ - writtenBack_ >= kWriteBackStep) {
        ::sync_file_range(fd_, writtenBack_, size_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = size_;
    }
    if (allowed < wanted)
        return Fail(error, ENOSPC);
    return true;
}

bool NewFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(fd_, shownPath_, offset, into, error);
}

bool NewFile::Flush(FileError& error)
{
    if (faults_.flushFails)
        return Fail(error, EIO);
    return ::fdatasync(fd_) == 0 || Fail(error, errno);
}

void NewFile::DropCachedPages()
{
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

bool NewFile::TakeAttributesOf(const SourceFile& source, FileError& error)
{
    struct stat src {}, own {};
    if (::fstat(source.Fd(), &src) != 0)
        return Fail(error, errno);
    // The owner where the system lets us set it, or at least the group.
    if (::fchown(fd_, src.st_uid, src.st_gid) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), src.st_gid) != 0) {
        // Neither: the file stays ours, and its group is seen to below.
    }
    if (::fstat(fd_, &own) != 0)
        return Fail(error, errno);
    const bool groupKept = own.st_gid == src.st_gid;

    if (::perm_copy_fd(source.Path().constData(), source.Fd(), shownPath_.constData(), fd_, nullptr) != 0) {
        // The owner's own bits alone are never more open than the source.
        if (::fchmod(fd_, src.st_mode & S_IRWXU) != 0)
            return Fail(error, errno);
    }
    if (::attr_copy_fd(source.Path().constData(), source.Fd(), shownPath_.constData(), fd_, nullptr, nullptr) != 0) {
        Fail(error, errno);
        error.reason = QStringLiteral("its extended attributes could not be carried over (%1)").arg(error.reason);
        return false;
    }
    if (::fstat(fd_, &own) != 0)
        return Fail(error, errno);
    mode_t mode = own.st_mode & 07777;
    // Another group than the source's must not get the source group's rights.
    if (!groupKept)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX);
    if (mode != (own.st_mode & 07777) && ::fchmod(fd_, mode) != 0)
        return Fail(error, errno);
    return true;
}

bool NewFile::SetModified(const timespec& modified, FileError& error)
{
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::futimens(fd_, times) == 0 || Fail(error, errno);
}

bool NewFile::LinkUnnamed(const QByteArray& name, int& err)
{
    if (::linkat(AT_FDCWD, ProcPath(fd_).constData(), folder_.Fd(), name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    err = errno;
    if (err == ENOENT && ::linkat(fd_, "", folder_.Fd(), name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (err == ENOENT)
        err = errno;
    return false;
}

bool NewFile::CloseFile(FileError& error)
{
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || Fail(error, errno);
}

bool NewFile::Commit(bool replace, FileError& error)
{
    const auto exists = [&] {
        error = {JobStatus::OutputExists, shownPath_, QStringLiteral("it already exists")};
        return false;
    };
    if (faults_.flushFails)
        return Fail(error, EIO);
    if (::fsync(fd_) != 0)
        return Fail(error, errno);

    int err = 0;
    if (unnamed_) {
        if (!replace) {
            if (!LinkUnnamed(name_, err))
                return err == EEXIST ? exists() : Fail(error, err);
        } else {
            // Named first under a temporary, then renamed over the old file
            // in one step, so that the name always holds a whole file.
            for (int attempt = 0;; ++attempt) {
                temporaryName_ = TemporaryName(name_);
                if (LinkUnnamed(temporaryName_, err))
                    break;
                temporaryName_.clear();
                if (err != EEXIST || attempt == 100)
                    return Fail(error, err);
            }
            if (::renameat(folder_.Fd(), temporaryName_.constData(), folder_.Fd(), name_.constData()) != 0)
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
        const int dir = folder_.Fd();
        if (replace) {
            if (::renameat(dir, from, dir, to) != 0)
                return Fail(error, errno);
        } else if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EEXIST)
                return exists();
            if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
                return Fail(error, err);
            // No such rename here: a hard link refuses a taken name too.
            if (::linkat(dir, from, dir, to, 0) == 0) {
                ::unlinkat(dir, from, 0);
            } else if (errno == EEXIST) {
                return exists();
            } else if (errno == EPERM || errno == EOPNOTSUPP) {
                // Nor links (FAT): look, then rename. Only another program
                // creating the name in between could be replaced.
                if (Inspect(folder_, name_) != NameHolds::Nothing)
                    return exists();
                if (::renameat(dir, from, dir, to) != 0)
                    return Fail(error, errno);
            } else {
                return Fail(error, errno);
            }
        }
        temporaryName_.clear();
        named_ = true;
    }
    return folder_.Sync(faults_, error);
}

ScratchFile::ScratchFile(const Folder& folder, FileFaults& faults)
    : NewFile(folder, QByteArray("coffrix-work"), faults, false)
{
    shownPath_ = folder.ShownPath();
}

}  // namespace coffrix
