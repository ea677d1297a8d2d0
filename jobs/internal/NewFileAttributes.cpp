// What a new file takes of the file it was made from: owner, mode, ACL,
// extended attributes, and its modification time.
#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {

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

}  // namespace coffrix
