/*
 * Checks the files a restore wrote by reading them back from the disk, in batches, against the
 * size and CRC-32 the archive gave for each. Add takes each written file's open descriptor, path,
 * CRC and size, and once the batch reaches its file or byte limit Finish runs it: one syncfs, then
 * each file's cached pages are dropped and its contents read and compared. A passed batch's
 * descriptors are closed; the object owns them until then, and its destructor closes any left.
 */
#include "jobs/internal/FolderReadBack.h"

#include "jobs/internal/FileCalls.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace coffrix {
namespace {

// A batch holds its files open: at most a quarter of the descriptors the
// process may have, and up to kBatchBytes of them.
constexpr std::size_t kBatchFiles = 256;
constexpr std::int64_t kBatchBytes = std::int64_t{64} << 20;
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// A quarter of the soft descriptor limit, clamped to 1..256: a limit of 1024 gives 256, 100 gives
// 25, and 3 gives 0, raised to 1. An unlimited or unreadable limit gives 256.
std::size_t BatchFiles()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 4), 1, kBatchFiles);
    return kBatchFiles;
}

}  // namespace

// Extends `crc` over `count` zero bytes in steps of at most 64 KiB, so 150000 zeros take 65536,
// 65536 and 18928; a count of zero or less returns `crc` as it came.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::int64_t count)
{
    static const std::array<std::uint8_t, 65536> zeros{};
    while (count > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(count, zeros.size()));
        crc = libdeflate_crc32(crc, zeros.data(), take);
        count -= static_cast<std::int64_t>(take);
    }
    return crc;
}

FolderReadBack::FolderReadBack(Job& job, QByteArray shown)
    : job_(job), faults_(&job.files), shown_(std::move(shown)), batchFiles_(BatchFiles())
{
}

FolderReadBack::~FolderReadBack()
{
    CloseAll();
}

void FolderReadBack::CloseAll()
{
    for (Written& file : written_)
        if (file.fd >= 0)
            ::close(file.fd);
    written_.clear();
}

// The descriptor becomes this object's to close. A single file of 64 MiB or more, or the batch's
// last allowed file, runs the batch at once.
bool FolderReadBack::Add(int fd, const std::string& path, std::uint32_t crc, std::int64_t size)
{
    written_.push_back({fd, path, crc, size});
    batchBytes_ += size;
    if (written_.size() >= batchFiles_ || batchBytes_ >= kBatchBytes)
        return Finish(false);
    return true;
}

bool FolderReadBack::Finish(bool synced)
{
    // Reset even for an empty batch, so the next batch counts from zero.
    batchBytes_ = 0;
    if (written_.empty())
        return true;
    // syncfs flushes the whole file system that holds the first file, not just that file; `synced`
    // lets a caller that has already flushed skip it.
    if (!synced && FileCall(faults_, [&] { return ::syncfs(written_.front().fd); }) != 0) {
        FileError error = ErrnoError(JobStatus::WriteFailed, shown_ + '/' + QByteArray::fromStdString(written_.front().path), errno);
        error.reason = QStringLiteral("it could not be flushed to the disk (%1)").arg(error.reason);
        return job_.Fail(error);
    }
    // corrupted_ stays set, so the seam changes one file at most in the object's life.
    if (faults_->Seams().corruptBeforeCheck && !corrupted_)
        CorruptForTest();
    if (block_.empty())
        block_.resize(kReadBlock);
    // On a halt or a failed check the batch's descriptors stay open until CloseAll or the
    // destructor.
    for (const Written& file : written_)
        if (job_.Halted() || !ReadBackOne(file))
            return false;
    CloseAll();
    return true;
}

// The test seam corruptBeforeCheck: the last byte of the first file of the
// batch that has one changes on the device before it is read.
void FolderReadBack::CorruptForTest()
{
    for (const Written& file : written_) {
        std::uint8_t byte = 0;
        const auto at = static_cast<off_t>(file.size - 1);
        if (file.size > 0 && ::pread(file.fd, &byte, 1, at) == 1) {
            byte ^= 0x20;
            (void)!::pwrite(file.fd, &byte, 1, at);
            ::fdatasync(file.fd);
            corrupted_ = true;
            return;
        }
    }
}

bool FolderReadBack::ReadBackOne(const Written& file)
{
    const int fd = file.fd;
    const QByteArray shown = shown_ + '/' + QByteArray::fromStdString(file.path);
    const auto failed = [&](const QString& why) { return job_.Fail(JobStatus::CheckFailed, shown, why); };
    // Only pages on the device may go: the sync before put them there.
    if (FileCall(faults_, [&] { return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }) != 0)
        return failed(QStringLiteral("its pages could not be dropped to read it back from the disk"));
    struct stat st {};
    if (FileCall(faults_, [&] { return ::fstat(fd, &st); }) != 0)
        return job_.Fail(ErrnoError(JobStatus::ReadFailed, shown, errno));
    // A size that differs fails before any byte is read.
    if (st.st_size != file.size)
        return failed(QStringLiteral("it did not read back as long as the archive held it"));
    // Holes read as zeros without being read.
    std::uint32_t crc = 0;
    FileError error;
    for (std::int64_t at = 0; at < file.size;) {
        // SEEK_DATA finds the next data at or after `at`; ENXIO means only a hole is left, so the
        // zeros run to the end.
        off_t data = FileCall(faults_, [&] { return ::lseek(fd, at, SEEK_DATA); });
        if (data < 0 && errno == ENXIO)
            data = file.size;
        else if (data < 0)
            return job_.Fail(ErrnoError(JobStatus::ReadFailed, shown, errno));
        data = std::min<off_t>(data, file.size);
        // Zeros up to the data count in the CRC without being read, keeping it the CRC of the
        // whole contents in order.
        crc = CrcOfZeros(crc, data - at);
        at = data;
        if (at >= file.size)
            break;
        // SEEK_HOLE ends the data run; the file's end counts as a hole.
        off_t hole = FileCall(faults_, [&] { return ::lseek(fd, at, SEEK_HOLE); });
        if (hole < 0)
            return job_.Fail(ErrnoError(JobStatus::ReadFailed, shown, errno));
        hole = std::min<off_t>(hole, file.size);
        while (at < hole) {
            // Data is read in 1 MiB blocks: a 2.5 MiB run reads 1, 1 and 0.5 MiB.
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(hole - at, block_.size()));
            if (!PreadExactly(faults_, fd, shown, at, std::span(block_).first(want), error))
                return job_.Fail(error);
            crc = libdeflate_crc32(crc, block_.data(), want);
            at += static_cast<std::int64_t>(want);
        }
    }
    if (crc != file.crc)
        return failed(QStringLiteral("it did not read back as the archive held it"));
    return true;
}

}  // namespace coffrix
