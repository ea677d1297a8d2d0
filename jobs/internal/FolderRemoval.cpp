// The removal of what a folder's archive holds, deepest first, each entry
// only while it is still the very one read (FolderSource.h).
#include "jobs/internal/FolderSource.h"

#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderKinds.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {

bool FolderSource::RemoveOne(int parentFd, const Record& record, FileError& error, bool& failed)
{
    const std::string name(names_.data() + record.nameAt, record.nameLength);
    const auto refused = [&](int err) {
        // In use, or not empty: it stays, as anything the removal may not take.
        if (err == ENOENT || err == ENOTEMPTY || err == EEXIST || err == EBUSY)
            return false;
        if (!failed)
            error = ErrnoError(JobStatus::DeleteFailed, path_ + "/" + QByteArray::fromStdString(name), err);
        failed = true;
        return false;
    };
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
        return refused(errno);
    FileIdentity now = FileIdentity::Of(st);
    if (record.kind == kDirectory) {
        // A folder's times move as its entries go: it is known by its key,
        // and goes only once it is empty.
        if (!(now.Key() == record.identity.Key()) || !S_ISDIR(st.st_mode))
            return false;
        return FileCall(faults_, [&] { return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR); }) == 0
            || refused(errno);
    }
    if (record.changed)
        return false;
    const auto found = record.kind == kSymlink ? linked_.end() : linked_.find(record.identity.inode);
    if (found != linked_.end()) {
        // A file with names outside the tree would stay readable under
        // them: all its names stay. Each removal of a name moves its
        // change time, which the next name is compared with.
        Linked* linked = &found->second;
        if (linked->names < linked->links)
            return false;
        now.changed = st.st_ctim;
        FileIdentity expected = record.identity;
        expected.changed = linked->changed;
        if (!(now == expected))
            return false;
        const int fd = FileCall(faults_, [&] {
            return ::openat(parentFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd < 0)
            return refused(errno);
        const Fd held(fd);
        if (FileCall(faults_, [&] { return ::unlinkat(parentFd, name.c_str(), 0); }) != 0)
            return refused(errno);
        struct stat after {};
        if (::fstat(held.fd, &after) == 0)
            linked->changed = after.st_ctim;
        return true;
    }
    if (!(now == record.identity))
        return false;
    return FileCall(faults_, [&] { return ::unlinkat(parentFd, name.c_str(), 0); }) == 0 || refused(errno);
}

std::size_t FolderSource::RemoveBelow(int fd, std::size_t at, FolderRemoval& removal, FileError& error,
                                      bool& failed, const RemovalDone& done)
{
    const std::uint32_t depth = records_[at].depth;
    std::size_t i = at + 1;
    while (i < records_.size() && records_[i].depth > depth) {
        const Record& record = records_[i];
        if (record.kind != kDirectory) {
            if (!RemoveOne(fd, record, error, failed)) {
                ++removal.left;
                ++removal.changed;
            }
            ++i;
            if (done)
                done(static_cast<std::int64_t>(i));
            continue;
        }
        const std::string name(names_.data() + record.nameAt, record.nameLength);
        const Fd child(FileCall(faults_, [&] {
            return ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        struct stat st {};
        const bool same = child.fd >= 0 && ::fstat(child.fd, &st) == 0
            && FileIdentity::Of(st).Key() == record.identity.Key();
        std::size_t end = i + 1;
        const std::int64_t leftBefore = removal.left;
        if (same) {
            end = RemoveBelow(child.fd, i, removal, error, failed, done);
        } else {
            // Renamed or replaced: what it holds stays, wherever it is now.
            while (end < records_.size() && records_[end].depth > record.depth)
                ++end;
            removal.left += static_cast<std::int64_t>(end - i - 1);
            ++removal.changed;
        }
        if (!same || !RemoveOne(fd, record, error, failed)) {
            // A folder that keeps nothing of what was read, nor anything the
            // walk left out, holds something added.
            if (same && removal.left == leftBefore && !record.holdsUnarchived)
                ++removal.changed;
            ++removal.left;
        }
        i = end;
        if (done)
            done(static_cast<std::int64_t>(i));
    }
    return i;
}

bool FolderSource::Remove(FolderRemoval& removal, FileError& error, const RemovalDone& done)
{
    removal = {};
    if (records_.empty() || fd_ < 0)
        return true;
    bool failed = false;
    RemoveBelow(fd_, 0, removal, error, failed, done);
    // The removals reach the disk in one flush of the tree's file system
    // (the walk entered no other), not one per folder: a flush of a folder
    // commits the file system's journal, and a tree has thousands.
    if (FileCall(faults_, [&] { return ::syncfs(fd_); }) != 0 && !failed) {
        error = ErrnoError(JobStatus::RemovalUnsure, path_, errno);
        failed = true;
    }
    ::close(std::exchange(fd_, -1));
    Record root = records_[0];
    root.nameAt = static_cast<std::uint32_t>(names_.size());
    root.nameLength = static_cast<std::uint32_t>(name_.size());
    names_ += name_.toStdString();
    removal.folderRemoved = RemoveOne(parent_->Fd(), root, error, failed);
    if (!removal.folderRemoved) {
        if (removal.left == 0 && !records_[0].holdsUnarchived)
            ++removal.changed;
        ++removal.left;
    }
    else if (FileCall(faults_, [&] { return ::fsync(parent_->Fd()); }) != 0 && !failed) {
        error = ErrnoError(JobStatus::RemovalUnsure, path_, errno);
        failed = true;
    }
    return !failed;
}

}  // namespace coffrix
