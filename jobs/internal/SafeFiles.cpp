#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace coffrix {
namespace {

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

bool IsDiskFull(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

}  // namespace

FileError ErrnoError(JobStatus status, const QByteArray& path, int err)
{
    if (status == JobStatus::WriteFailed && IsDiskFull(err))
        status = JobStatus::DiskFull;
    return {status, path, ErrnoText(err)};
}

bool PreadExactly(int fd, const QByteArray& path, std::int64_t offset, std::span<std::uint8_t> into,
                  FileError& error, std::int64_t* got)
{
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoError(JobStatus::ReadFailed, path, errno);
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (got)
        *got = static_cast<std::int64_t>(done);
    if (!got && done < into.size()) {
        error = {JobStatus::ReadFailed, path, QStringLiteral("the file ended before it was fully read")};
        return false;
    }
    return true;
}

std::int64_t WriteFaults::Allow(std::int64_t wanted)
{
    if (failAfter_ < 0)
        return wanted;
    const std::int64_t allowed = std::max<std::int64_t>(0, std::min(wanted, failAfter_ - written_));
    written_ += allowed;
    return allowed;
}

FileIdentity FileIdentity::Of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), st.st_mtim, st.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size
        && same(modified, other.modified) && same(changed, other.changed);
}

SplitPath Split(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray("."), path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Folder::Open(const QByteArray& path, FileError& error)
{
    path_ = path;
    fd_ = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error = ErrnoError(JobStatus::ReadFailed, path, errno);
        return false;
    }
    return true;
}

QByteArray Folder::PathOf(const QByteArray& name) const
{
    if (path_ == ".")
        return name;
    return path_.endsWith('/') ? path_ + name : path_ + '/' + name;
}

QByteArray Folder::ShownPath() const
{
    QByteArray path = path_;
    if (!path.startsWith('/')) {
        char cwd[4096];
        const QByteArray here = ::getcwd(cwd, sizeof cwd) ? QByteArray(cwd) : QByteArray(".");
        path = path == "." ? here : here + '/' + path;
    }
    return path.endsWith('/') ? path : path + '/';
}

bool Folder::Sync(const FileFaults& faults, FileError& error) const
{
    const int err = faults.folderSyncFails ? EIO : (::fsync(fd_) == 0 ? 0 : errno);
    if (err != 0) {
        error = ErrnoError(JobStatus::WriteFailed, path_, err);
        error.reason = QStringLiteral("the folder could not be flushed to the disk (%1)").arg(error.reason);
        return false;
    }
    return true;
}

NameHolds Inspect(const Folder& folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? NameHolds::Nothing : NameHolds::Other;
    if (S_ISLNK(st.st_mode))
        return NameHolds::Link;
    if (S_ISDIR(st.st_mode))
        return NameHolds::Folder;
    return S_ISREG(st.st_mode) ? NameHolds::File : NameHolds::Other;
}

SourceFile::~SourceFile()
{
    if (fd_ >= 0)
        ::close(fd_);  // also lets go of the lock
}

bool SourceFile::Open(const Folder& folder, const QByteArray& name, bool soleName, FileError& error)
{
    path_ = folder.PathOf(name);
    const auto notAFile = [&](const char* why) {
        error = {JobStatus::NotAFile, path_, QString::fromLatin1(why)};
        return false;
    };
    if (name.isEmpty())
        return notAFile("it is a folder");
    // Look before opening: opening a device or a pipe can block or act.
    struct stat st {};
    if (::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return notAFile("it is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return notAFile("it is a folder");
    if (!S_ISREG(st.st_mode))
        return notAFile("it is not a regular file");

    fd_ = ::openat(folder.Fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ELOOP)
            return notAFile("it is a symbolic link");
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    // Whatever now holds the name is what was opened: check it again.
    if (::fstat(fd_, &st) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return notAFile("it is not a regular file");
    if (soleName && st.st_nlink > 1) {
        error = {JobStatus::HasOtherNames, path_, QStringLiteral("it has other names (hard links)")};
        return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = {JobStatus::Busy, path_, QStringLiteral("another job is working on it")};
        return false;
    }
    // Other lock failures mean a file system without such locks: go on.
    // The identity is taken now, before the first byte is read.
    if (::fstat(fd_, &st) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    identity_ = FileIdentity::Of(st);
    return true;
}

bool SourceFile::ChangedSinceOpen() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return true;
    const FileIdentity now = FileIdentity::Of(st);
    // Removing the file's last name moves its change time too; what counts
    // then is whether its bytes moved.
    if (st.st_nlink == 0) {
        FileIdentity content = now;
        content.changed = identity_.changed;
        return !(content == identity_);
    }
    return !(now == identity_);
}

std::int64_t SourceFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    std::int64_t got = 0;
    if (!PreadExactly(fd_, path_, offset, into, error, &got))
        return -1;
    return got;
}

bool SourceFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(fd_, path_, offset, into, error);
}

Removal RemoveIfSame(const Folder& folder, const QByteArray& name, const FileIdentity& identity,
                     const FileFaults& faults, FileError& error)
{
    const QByteArray path = folder.PathOf(name);
    struct stat st {};
    if (::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Removal::Missing;
        error = ErrnoError(JobStatus::DeleteFailed, path, errno);
        return Removal::Failed;
    }
    if (!(FileIdentity::Of(st) == identity))
        return Removal::Different;
    if (::unlinkat(folder.Fd(), name.constData(), 0) != 0) {
        if (errno == ENOENT)
            return Removal::Missing;
        error = ErrnoError(JobStatus::DeleteFailed, path, errno);
        return Removal::Failed;
    }
    if (!folder.Sync(faults, error)) {
        error.status = JobStatus::DeleteFailed;
        error.path = path;
        return Removal::Failed;
    }
    return Removal::Removed;
}

}  // namespace coffrix
