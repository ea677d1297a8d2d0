// How a new file gets its name: linked from its unnamed state or renamed
// from its temporary name, never over a file it may not replace, and the
// folder flushed after.
#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {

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
    if (!SetSize(error))
        return false;
    if (faults_ && faults_->Seams().flushFails)
        return Fail(error, EIO);
    if (FileCall(faults_, [&] { return ::fsync(fd_); }) != 0)
        return Fail(error, errno);
    FileError left;  // named, but the temporary name could not be removed
    bool leftOver = false;
    if (!(unnamed_ ? NameUnnamed(replace, error) : NameTemporary(replace, leftOver, left, error)))
        return false;
    if (!folder_.Sync(error))
        return false;
    if (leftOver)
        error = left;
    return !leftOver;
}

bool NewFile::Exists(FileError& error) const
{
    error = {JobStatus::OutputExists, shownPath_, QStringLiteral("it already exists")};
    return false;
}

bool NewFile::RenameInFolder(const char* from, const char* to)
{
    const int dir = folder_.Fd();
    return FileCall(faults_, [&] { return ::renameat(dir, from, dir, to); }) == 0;
}

bool NewFile::NameUnnamed(bool replace, FileError& error)
{
    int err = 0;
    if (!replace) {
        if (!LinkUnnamed(name_, err))
            return err == EEXIST ? Exists(error) : Fail(error, err);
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
        if (!RenameInFolder(temporaryName_.constData(), name_.constData()))
            return Fail(error, errno);  // the destructor removes the temporary
    }
    temporaryName_.clear();
    unnamed_ = false;
    named_ = true;
    return CloseFile(error);
}

bool NewFile::NameTemporary(bool replace, bool& leftOver, FileError& left, FileError& error)
{
    if (!CloseFile(error))
        return false;
    const char* from = temporaryName_.constData();
    const char* to = name_.constData();
    const int dir = folder_.Fd();
    int err = 0;
    if (replace) {
        if (!RenameInFolder(from, to))
            return Fail(error, errno);
    } else if (!ExclusiveRename(from, to, err)) {
        if (err == EEXIST)
            return Exists(error);
        if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
            return Fail(error, err);
        // No such rename here: a hard link refuses a taken name too.
        if (FileCall(faults_, [&] { return ::linkat(dir, from, dir, to, 0); }) == 0) {
            leftOver = !DropTemporaryName(left);
        } else if (errno == EEXIST) {
            return Exists(error);
        } else if (errno == EPERM || errno == EOPNOTSUPP) {
            // Nor links (FAT): look, then rename. Only another program
            // creating the name in between could be replaced.
            if (Inspect(folder_, name_) != NameHolds::Nothing)
                return Exists(error);
            if (!RenameInFolder(from, to))
                return Fail(error, errno);
        } else {
            return Fail(error, errno);
        }
    }
    temporaryName_.clear();
    named_ = true;
    return true;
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

}  // namespace coffrix
