// A folder emptied bottom-up through descriptors: what a failed restore
// leaves in its scratch folder goes, read-only folders and names past
// PATH_MAX included, without following a link or leaving the file system.
#include "jobs/internal/FolderRestore.h"

#include "jobs/internal/FileCalls.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

// Empties the folder open on `fd` but leaves the folder itself for the caller to remove.
// Subfolders are emptied depth first and then removed; a subfolder on another device fails with
// EXDEV.
bool Empty(FileFaults* faults, int fd, dev_t device, const QByteArray& shown, FileError& error)
{
    const auto failed = [&](const QByteArray& path, int err) {
        error = ErrnoError(JobStatus::WriteFailed, path, err);
        error.reason = QStringLiteral("it could not be removed (%1)").arg(error.reason);
        return false;
    };
    struct stat own {};
    if (FileCall(faults, [&] { return ::fstat(fd, &own); }) != 0)
        return failed(shown, errno);
    // Without the owner's read, write and search bits the folder could be neither listed nor
    // emptied; only those bits are added, the others kept.
    if ((own.st_mode & S_IRWXU) != S_IRWXU
        && FileCall(faults, [&] { return ::fchmod(fd, (own.st_mode & 07777) | S_IRWXU); }) != 0)
        return failed(shown, errno);
    // fdopendir takes the descriptor it is given and closedir closes it, so a fresh one is opened
    // for the listing and the caller's `fd` stays open.
    const int listed = FileCall(faults, [&] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listed < 0)
        return failed(shown, errno);
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return failed(shown, errno);
    }
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, Closer> closed(dir);
    // Names removed while the folder is listed may or may not show again:
    // it is listed until a pass finds nothing left to remove.
    for (bool removed = true; removed;) {
        removed = false;
        ::rewinddir(dir);
        // Cleared so that a null from readdir with errno set is told apart from the end of the
        // listing; the calls after a removal may set errno, so it is cleared again.
        errno = 0;
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            const QByteArray path = shown + '/' + QByteArray::fromStdString(name);
            struct stat st {};
            // A link is looked at and removed as itself, never its target.
            if (FileCall(faults, [&] { return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
                return failed(path, errno);
            int flags = 0;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device)
                    return failed(path, EXDEV);
                const int inner = FileCall(faults, [&] {
                    // O_NOFOLLOW fails the open if the name has become a link since fstatat.
                    return ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                });
                if (inner < 0)
                    return failed(path, errno);
                const bool emptied = Empty(faults, inner, device, path, error);
                ::close(inner);
                if (!emptied)
                    return false;
                flags = AT_REMOVEDIR;
            }
            if (FileCall(faults, [&] { return ::unlinkat(fd, name.c_str(), flags); }) != 0)
                return failed(path, errno);
            removed = true;
            errno = 0;
        }
        if (errno != 0)
            return failed(shown, errno);
    }
    return true;
}

}  // namespace

// The device of `fd` itself bounds the whole walk.
bool EmptyFolder(FileFaults* faults, int fd, const QByteArray& shown, FileError& error)
{
    struct stat own {};
    if (FileCall(faults, [&] { return ::fstat(fd, &own); }) != 0) {
        error = ErrnoError(JobStatus::WriteFailed, shown, errno);
        return false;
    }
    return Empty(faults, fd, own.st_dev, shown, error);
}

}  // namespace coffrix
