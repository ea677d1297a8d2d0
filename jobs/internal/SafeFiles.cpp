/*
 * Provides the folders, reads and name checks of the jobs' file layer. Each system call goes
 * through FileCall with the job's FileFaults, so that a test seam can make it fail. FileFaults
 * counts calls, caps the total bytes written and makes temporary-name suffixes; it is shared by a
 * job's threads, so its counters are atomic and its write budget sits under a mutex. A Folder
 * holds one directory descriptor, and names are resolved against it with the *at calls. Failures
 * become FileError through ErrnoError, which turns a write that runs out of space into DiskFull.
 */
#include "jobs/internal/SafeFiles.h"

#include "jobs/internal/FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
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

QByteArray ProcPath(int fd)
{
    // A path through /proc/self/fd names the open file itself, not whatever a name holds now.
    return "/proc/self/fd/" + QByteArray::number(fd);
}

FileError ErrnoError(JobStatus status, const QByteArray& path, int err)
{
    if (status == JobStatus::WriteFailed && IsDiskFull(err))
        status = JobStatus::DiskFull;
    return {status, path, ErrnoText(err)};
}

std::int64_t PreadUpTo(FileFaults* faults, int fd, const QByteArray& path, std::int64_t offset,
                       std::span<std::uint8_t> into, FileError& error)
{
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the span is full. EINTR
    // is retried and 0 stops at the end: a 10-byte file read at offset 4 into 16 bytes returns 6.
    while (done < into.size()) {
        const ssize_t n = FileCall(faults, [&] {
            return ::pread(fd, into.data() + done, into.size() - done,
                           static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoError(JobStatus::ReadFailed, path, errno);
            return -1;
        }
        if (n == 0)
            break;  // the end of the file
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool PreadExactly(FileFaults* faults, int fd, const QByteArray& path, std::int64_t offset,
                  std::span<std::uint8_t> into, FileError& error)
{
    const std::int64_t got = PreadUpTo(faults, fd, path, offset, into, error);
    if (got < 0)
        return false;
    if (static_cast<std::size_t>(got) < into.size()) {
        error = {JobStatus::ReadFailed, path, QStringLiteral("the file ended before it was fully read")};
        return false;
    }
    return true;
}

std::int64_t FileFaults::AllowWrite(std::int64_t wanted)
{
    // A negative cap means no limit, and it is checked without the lock because seams_ is const.
    // With failWritesAfter 100 and 90 bytes already written, a write of 30 is allowed 10, and
    // every later one 0.
    if (seams_.failWritesAfter < 0)
        return wanted;
    std::lock_guard lock(mutex_);
    const std::int64_t allowed = std::max<std::int64_t>(0, std::min(wanted, seams_.failWritesAfter - written_));
    written_ += allowed;
    return allowed;
}

FileFaults::~FileFaults()
{
    if (seams_.callsMade)
        *seams_.callsMade = calls_.load();
}

bool FileFaults::FailsNow()
{
    // Calls are numbered from 1, so failCall 3 fails the third call, and a failCall below 1
    // matches none.
    return calls_.fetch_add(1) + 1 == seams_.failCall;
}

QByteArray FileFaults::TemporarySuffix()
{
    // Predictable names count from 1, padded to six digits: "000001". Random ones use a generator
    // per thread, so threads need no lock.
    if (seams_.predictableNames)
        return QByteArray::number(names_.fetch_add(1) + 1).rightJustified(6, '0');
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 pick{std::random_device{}()};
    QByteArray suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[pick() % (sizeof kLetters - 1)];
    return suffix;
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
    // Comparing the change time as well means any metadata change that moves it counts as a
    // different file.
    return device == other.device && inode == other.inode && size == other.size
        && same(modified, other.modified) && same(changed, other.changed);
}

SplitPath Split(const QByteArray& path)
{
    // "a.txt" gives (".", "a.txt"), "/a" gives ("/", "a"), and "d/e/f" gives ("d/e", "f").
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray("."), path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

Folder::~Folder()
{
    Close();
}

void Folder::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting to -1 keeps a second Close, or the destructor, from closing the descriptor again.
    fd_ = -1;
}

bool Folder::Key(FileKey& key) const
{
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0)
        return false;
    key = {st.st_dev, st.st_ino};
    return true;
}

bool Folder::FoldsCase() const
{
    // The file systems that fold case everywhere, and ext4's and f2fs's
    // folders that do so on their own.
    constexpr unsigned long kFat = 0x4d44, kExfat = 0x2011bab0, kNtfs = 0x5346544e, kNtfs3 = 0x7366746e;
    struct statfs fs {};
    // A failed statfs or ioctl counts as no case folding.
    if (::fstatfs(fd_, &fs) == 0) {
        const auto type = static_cast<unsigned long>(fs.f_type);
        if (type == kFat || type == kExfat || type == kNtfs || type == kNtfs3)
            return true;
    }
    long flags = 0;
    return ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

bool Folder::Open(const QByteArray& path, FileError& error, FileFaults* faults)
{
    // The path and faults are kept even when the open fails; fd_ then stays negative.
    path_ = path;
    faults_ = faults;
    fd_ = FileCall(faults_, [&] { return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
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
    // A trailing slash is not doubled, and "." yields the bare name.
    return path_.endsWith('/') ? path_ + name : path_ + '/' + name;
}

QByteArray Folder::ShownPath() const
{
    QByteArray path = path_;
    // A relative path is put under the working directory: "out" with cwd "/srv" gives "/srv/out/".
    // If getcwd fails, "." stands for it.
    if (!path.startsWith('/')) {
        char cwd[4096];
        const QByteArray here = ::getcwd(cwd, sizeof cwd) ? QByteArray(cwd) : QByteArray(".");
        path = path == "." ? here : here + '/' + path;
    }
    return path.endsWith('/') ? path : path + '/';
}

bool Folder::Sync(FileError& error) const
{
    // The seam stands for a failed flush as EIO, so the message reads as a real failure would.
    const bool failed = faults_ && faults_->Seams().folderSyncFails;
    const int err = failed ? EIO : (FileCall(faults_, [&] { return ::fsync(fd_); }) == 0 ? 0 : errno);
    if (err != 0) {
        error = ErrnoError(JobStatus::WriteFailed, path_, err);
        error.reason = QStringLiteral("the folder could not be flushed to the disk (%1)").arg(error.reason);
        return false;
    }
    return true;
}

long Folder::LongestName() const
{
    const long longest = ::fpathconf(fd_, _PC_NAME_MAX);
    // When fpathconf gives no limit, 255 is assumed.
    return longest > 0 ? longest : 255;
}

bool Folder::Writable(FileError& error) const
{
    // AT_EACCESS checks with the effective ids; making an entry needs search (X_OK) as well as
    // write permission on the folder.
    if (FileCall(faults_, [&] { return ::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS); }) == 0)
        return true;
    error = ErrnoError(JobStatus::WriteFailed, path_, errno);
    error.reason = QStringLiteral("no file can be made in its folder (%1)").arg(error.reason);
    return false;
}

NameHolds Inspect(const Folder& folder, const QByteArray& name, FileKey* key)
{
    // A name longer than the folder allows is refused before any system call; ENAMETOOLONG from
    // the call maps to TooLong as well.
    if (name.size() > folder.LongestName())
        return NameHolds::TooLong;
    struct stat st {};
    if (FileCall(folder.Faults(), [&] { return ::fstatat(folder.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW); })
        != 0) {
        if (errno == ENOENT)
            return NameHolds::Nothing;
        return errno == ENAMETOOLONG ? NameHolds::TooLong : NameHolds::Other;
    }
    // The key is filled for whatever holds the name, links and folders included; CheckOutput only
    // uses it when a file is found.
    if (key)
        *key = {st.st_dev, st.st_ino};
    if (S_ISLNK(st.st_mode))
        return NameHolds::Link;
    if (S_ISDIR(st.st_mode))
        return NameHolds::Folder;
    return S_ISREG(st.st_mode) ? NameHolds::File : NameHolds::Other;
}

}  // namespace coffrix
