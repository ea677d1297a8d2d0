#include "jobs/internal/DeviceReader.h"

#include "jobs/internal/FileCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace coffrix {
namespace {

constexpr long kExt4 = 0xEF53;
constexpr long kXfs = 0x58465342;
constexpr long kBtrfs = 0x9123683E;
constexpr long kTmpfs = 0x01021994;
constexpr long kRamfs = 0x858458F6;

// Whether an open of /proc/self/fd/N failed because there is no such
// place to open through, rather than because the file or device failed.
bool NoProc(int err)
{
    return err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM;
}

std::size_t Aligned(std::size_t n)
{
    return (n + DeviceReader::kAlignment - 1) / DeviceReader::kAlignment * DeviceReader::kAlignment;
}

}  // namespace

DeviceReader::~DeviceReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DeviceReader::Fail(FileError& error, JobStatus status, int err) const
{
    error = ErrnoError(status, path_, err);
    return false;
}

bool DeviceReader::Open(const NewFile& file, FileFaults* faults, FileError& error)
{
    faults_ = faults;
    path_ = file.Path();
    const QByteArray proc = ProcPath(file.fd_);
    fd_ = FileCall(faults_, [&] { return ::open(proc.constData(), O_RDONLY | O_CLOEXEC); });
    bool shared = false;  // with the writer: flags set on it would be the writer's too
    if (fd_ < 0) {
        if (!NoProc(errno))
            return Fail(error, JobStatus::ReadFailed, errno);
        fd_ = FileCall(faults_, [&] { return ::fcntl(file.fd_, F_DUPFD_CLOEXEC, 0); });
        if (fd_ < 0)
            return Fail(error, JobStatus::ReadFailed, errno);
        shared = true;
    }
    struct statfs fs {};
    if (FileCall(faults_, [&] { return ::fstatfs(fd_, &fs); }) != 0)
        return Fail(error, JobStatus::ReadFailed, errno);
    const long type = static_cast<long>(fs.f_type);
    if (type == kTmpfs || type == kRamfs) {
        from_ = ReadBackFrom::Memory;
    } else if (!shared && (type == kExt4 || type == kXfs || type == kBtrfs)) {
        // Some files of these take O_DIRECT but serve it through the
        // cache (ext4 with data journalling, compressed btrfs files): each
        // range is dropped before it is read all the same. One that
        // refuses it is read buffered.
        const int flags = FileCall(faults_, [&] { return ::fcntl(fd_, F_GETFL); });
        if (flags < 0)
            return Fail(error, JobStatus::ReadFailed, errno);
        if (FileCall(faults_, [&] { return ::fcntl(fd_, F_SETFL, flags | O_DIRECT); }) == 0)
            from_ = ReadBackFrom::Device;
        else if (errno != EINVAL)
            return Fail(error, JobStatus::ReadFailed, errno);
    }
    return true;
}

bool DeviceReader::Settle(std::int64_t offset, std::int64_t length, FileError& error)
{
    // Any descriptor of the file waits for the same pages: the writer's
    // own is never used here.
    if (FileCall(faults_, [&] {
            return ::sync_file_range(fd_, offset, length,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        })
        != 0)
        return Fail(error, JobStatus::WriteFailed, errno);
    // Read directly, the range need not leave memory to be read from the
    // device; it is dropped all the same: some files serve direct reads
    // from the cache, and a restored file should not fill the page cache
    // on its way through.
    return Drop(offset, length, error);
}

bool DeviceReader::Drop(std::int64_t offset, std::int64_t length, FileError& error)
{
    // posix_fadvise returns its error rather than setting errno, but for
    // the failure FileCall makes.
    const int result = FileCall(faults_, [&] { return ::posix_fadvise(fd_, offset, length, POSIX_FADV_DONTNEED); });
    if (result == 0)
        return true;
    Fail(error, JobStatus::CheckFailed, result > 0 ? result : errno);
    error.reason = QStringLiteral("its pages could not be dropped from memory to be read from the device (%1)")
                       .arg(error.reason);
    return false;
}

std::int64_t DeviceReader::ReadUpTo(std::int64_t offset, std::uint8_t* into, std::size_t want, FileError& error)
{
    const bool direct = from_ == ReadBackFrom::Device;
    const std::size_t asked = direct ? Aligned(want) : want;
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n = FileCall(faults_, [&] {
            return ::pread(fd_, into + done, asked - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && direct && done == 0)
                return -2;  // this file or device takes no direct reads of this alignment
            Fail(error, JobStatus::ReadFailed, errno);
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
        // A direct read that stops short of a block has met the file's end.
        if (direct && done % kAlignment != 0)
            break;
    }
    return static_cast<std::int64_t>(std::min(done, want));
}

bool DeviceReader::GoBuffered(FileError& error)
{
    const int flags = FileCall(faults_, [&] { return ::fcntl(fd_, F_GETFL); });
    if (flags < 0 || FileCall(faults_, [&] { return ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT); }) != 0)
        return Fail(error, JobStatus::ReadFailed, errno);
    from_ = ReadBackFrom::DroppedCache;
    return true;
}

bool DeviceReader::Read(std::int64_t offset, std::span<std::uint8_t> block, std::size_t want, FileError& error)
{
    const bool aligned = reinterpret_cast<std::uintptr_t>(block.data()) % kAlignment == 0
        && offset % static_cast<std::int64_t>(kAlignment) == 0 && Aligned(want) <= block.size();
    if (from_ == ReadBackFrom::Device && !aligned
        && (!GoBuffered(error) || !Drop(offset, static_cast<std::int64_t>(want), error)))
        return false;
    std::int64_t got = ReadUpTo(offset, block.data(), want, error);
    if (got == -2) {
        // Buffered from here on: what is read must first leave the cache.
        if (!GoBuffered(error) || !Drop(offset, static_cast<std::int64_t>(want), error))
            return false;
        got = ReadUpTo(offset, block.data(), want, error);
    }
    if (got < 0)
        return false;
    if (static_cast<std::size_t>(got) < want) {
        error = {JobStatus::ReadFailed, path_, QStringLiteral("the file ended before it was fully read")};
        return false;
    }
    return true;
}

}  // namespace coffrix
