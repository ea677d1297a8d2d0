// A file a job reads: opened once, without following a link, locked, and
// known by its identity from then on; and its removal, which happens only
// while its name still holds that very file.
#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {

SourceFile::~SourceFile()
{
    Close();
}

void SourceFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);  // also lets go of the lock
    fd_ = -1;
}

bool SourceFile::Open(const Folder& folder, const QByteArray& name, OtherNames otherNames, FileError& error)
{
    path_ = folder.PathOf(name);
    faults_ = folder.Faults();
    const auto notAFile = [&](const char* why) {
        error = {JobStatus::NotAFile, path_, QString::fromLatin1(why)};
        return false;
    };
    if (name.isEmpty())
        return notAFile("it is a folder");
    // Look before opening: opening a device or a pipe can block or act.
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return notAFile("it is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return notAFile("it is a folder");
    if (!S_ISREG(st.st_mode))
        return notAFile("it is not a regular file");

    fd_ = FileCall(faults_, [&] {
        return ::openat(folder.Fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd_ < 0) {
        if (errno == ELOOP)
            return notAFile("it is a symbolic link");
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    // Whatever now holds the name is what was opened: check it again.
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return notAFile("it is not a regular file");
    if (otherNames == OtherNames::Refused && st.st_nlink > 1) {
        error = {JobStatus::HasOtherNames, path_, QStringLiteral("it has other names (hard links)")};
        return false;
    }
    if (FileCall(faults_, [&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
        error = {JobStatus::Busy, path_, QStringLiteral("another job is working on it")};
        return false;
    }
    // Other lock failures mean a file system without such locks: go on.
    // The identity is taken now, before the first byte is read.
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    identity_ = FileIdentity::Of(st);
    return true;
}

SourceFile::Change SourceFile::ChangedSinceOpen(FileError& error) const
{
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return Change::Unknown;
    }
    FileIdentity now = FileIdentity::Of(st);
    // Removing the file's last name moves its change time too; what counts
    // then is whether its bytes moved.
    if (st.st_nlink == 0)
        now.changed = identity_.changed;
    return now == identity_ ? Change::Same : Change::Changed;
}

std::int64_t SourceFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadUpTo(faults_, fd_, path_, offset, into, error);
}

bool SourceFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(faults_, fd_, path_, offset, into, error);
}

Removal RemoveIfSame(const Folder& folder, const QByteArray& name, const FileIdentity& identity, FileError& error)
{
    const QByteArray path = folder.PathOf(name);
    FileFaults* faults = folder.Faults();
    const auto present = [&](struct stat& st) {
        return FileCall(faults, [&] { return ::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW); })
            == 0;
    };
    struct stat st {};
    if (!present(st)) {
        if (errno == ENOENT)
            return Removal::Missing;
        error = ErrnoError(JobStatus::DeleteFailed, path, errno);
        return Removal::Failed;
    }
    if (!(FileIdentity::Of(st) == identity))
        return Removal::Different;
    if (FileCall(faults, [&] { return ::unlinkat(folder.Fd(), name.constData(), 0); }) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return Removal::Missing;
        error = ErrnoError(JobStatus::DeleteFailed, path, err);
        // A removal can report an error after it happened (EIO on some
        // devices): whether the name is gone is what counts.
        struct stat after {};
        if (!present(after) && errno == ENOENT) {
            error.status = JobStatus::RemovalUnsure;
            return Removal::Unsure;
        }
        return Removal::Failed;
    }
    if (!folder.Sync(error)) {
        error.status = JobStatus::RemovalUnsure;
        error.path = path;
        return Removal::Unsure;
    }
    return Removal::Removed;
}

}  // namespace coffrix
