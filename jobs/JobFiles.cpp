/*
 * Positional reads and whole-file writes for the jobs. ReadFile and WriteFile both read through
 * PreadExactly, which loops pread until the span is full or the file ends, so a file still being
 * written can be read back. WriteFile appends through a QSaveFile after asking the job's shared
 * WriteFaults how many bytes may go, and cancels the save on any short write so no partial file
 * survives. Commit and RemoveFile both sync the holding folder afterwards so the rename or removal
 * is durable.
 */
#include "jobs/JobFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace coffrix {
namespace {

// Early write-back is started only once at least 8 MiB have been appended since the last start.
constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;

bool IsDiskFull(int err)
{
    // A file over the size limit or a spent quota is reported the same way as a full disk.
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

FileError ErrnoError(const QString& path, int err)
{
    return {path, QString::fromLocal8Bit(std::strerror(err)), IsDiskFull(err)};
}

// With `got`, a short read at end of file succeeds and the count goes to *got; without it, the
// file ending early is an error.
bool PreadExactly(int fd, const QString& path, std::int64_t offset, std::span<std::uint8_t> into,
                  FileError& error, std::int64_t* got = nullptr)
{
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, into.size() - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            // A signal cut the call short; the same range is tried again.
            if (errno == EINTR)
                continue;
            error = ErrnoError(path, errno);
            return false;
        }
        // Zero bytes means end of file, so the loop stops with what it has.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (got)
        *got = static_cast<std::int64_t>(done);
    if (!got && done < into.size()) {
        error = {path, QStringLiteral("the file ended before it was fully read"), false};
        return false;
    }
    return true;
}

// A rename is only durable once the folder that holds it is on disk too.
void SyncFolder(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::int64_t WriteFaults::Allow(std::int64_t wanted)
{
    // A negative limit turns the hook off. Otherwise, with failAfter 100, written 90 and wanted
    // 30, 10 bytes are allowed and every later call gets 0.
    if (failAfter_ < 0)
        return wanted;
    const std::int64_t allowed = std::max<std::int64_t>(0, std::min(wanted, failAfter_ - written_));
    written_ += allowed;
    return allowed;
}

bool ReadFile::Open(const QString& path, FileError& error)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = {path, file_.errorString(), false};
        return false;
    }
    size_ = file_.size();
    return true;
}

std::int64_t ReadFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    std::int64_t got = 0;
    if (!PreadExactly(file_.handle(), file_.fileName(), offset, into, error, &got))
        return -1;
    return got;
}

bool ReadFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(file_.handle(), file_.fileName(), offset, into, error);
}

WriteFile::WriteFile(const QString& finalPath, WriteFaults& faults, bool writeBackEarly, const QString& shownPath)
    : path_(finalPath), shownPath_(shownPath.isEmpty() ? finalPath : shownPath), faults_(faults), file_(finalPath),
      writeBackEarly_(writeBackEarly)
{
    // Never write in place: a failure must leave any old file whole.
    file_.setDirectWriteFallback(false);
}

WriteFile::~WriteFile()
{
    // An open, uncommitted save is cancelled so its temporary is dropped, not given the final
    // name.
    if (file_.isOpen())
        file_.cancelWriting();
}

bool WriteFile::Open(FileError& error)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = {shownPath_, file_.errorString(), false};
        return false;
    }
    return true;
}

bool WriteFile::Append(std::span<const std::uint8_t> bytes, FileError& error)
{
    const auto wanted = static_cast<std::int64_t>(bytes.size());
    const std::int64_t allowed = faults_.Allow(wanted);
    if (allowed > 0) {
        // errno is cleared first so a nonzero value afterwards belongs to this write.
        errno = 0;
        const qint64 written = file_.write(reinterpret_cast<const char*>(bytes.data()), allowed);
        const int err = errno;
        if (written != allowed) {
            // The system's own words where it gave any; Qt's otherwise.
            error = err != 0 ? ErrnoError(shownPath_, err) : FileError{shownPath_, file_.errorString(), false};
            error.diskFull = error.diskFull || file_.error() == QFileDevice::ResourceError;
            file_.cancelWriting();
            return false;
        }
        size_ += written;
        // For example, appends totalling 9 MiB from the start queue bytes 0 to 9 MiB for writing
        // and set writtenBack_ to 9 MiB.
        if (writeBackEarly_ && size_ - writtenBack_ >= kWriteBackStep) {
            ::sync_file_range(file_.handle(), writtenBack_, size_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
            writtenBack_ = size_;
        }
    }
    // The fault hook held bytes back: this is reported as ENOSPC, so it counts as a full disk, and
    // the save is cancelled.
    if (allowed < wanted) {
        error = ErrnoError(shownPath_, ENOSPC);
        file_.cancelWriting();
        return false;
    }
    return true;
}

bool WriteFile::ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
{
    return PreadExactly(file_.handle(), shownPath_, offset, into, error);
}

void WriteFile::SetPermissions(QFileDevice::Permissions permissions)
{
    file_.setPermissions(permissions);
}

bool WriteFile::Commit(FileError& error)
{
    // Cleared so the errno read after a failed commit can mark a full disk.
    errno = 0;
    if (!file_.commit()) {
        const int err = errno;
        error = {shownPath_, file_.errorString(), IsDiskFull(err)};
        return false;
    }
    SyncFolder(path_);
    return true;
}

// The scratch file skips early write-back, and its errors name the folder, with a trailing slash,
// rather than the temporary's name.
ScratchFile::ScratchFile(const QString& besidePath, WriteFaults& faults)
    : WriteFile(besidePath + QStringLiteral(".coffrix-work"), faults, false,
                QFileInfo(besidePath).absolutePath() + QLatin1Char('/'))
{
}

bool RemoveFile(const QString& path, FileError& error)
{
    QFile file(path);
    if (!file.remove()) {
        error = {path, file.errorString(), false};
        return false;
    }
    // The folder is synced so the removal is durable too.
    SyncFolder(path);
    return true;
}

}  // namespace coffrix
