// What the file layer's units (SafeFiles.h names them) share: the one way a
// file-system call is made, the system's errors as typed failures, and
// positional reads.
#pragma once

#include "jobs/internal/SafeFiles.h"

#include <cerrno>

namespace coffrix {

// Makes a file-system call, unless the job's faults choose this one to
// fail: then it fails as the device would, with EIO. Every call on a job's
// files goes through here, so that a test can fail each in turn.
template <class Call>
auto FileCall(FileFaults* faults, Call call) -> decltype(call())
{
    if (faults && faults->FailsNow()) {
        errno = EIO;
        return static_cast<decltype(call())>(-1);
    }
    return call();
}

// The path through which an open descriptor can be named or opened again.
QByteArray ProcPath(int fd);

// A failure with the system's words for `err`; a write that ran out of
// space is DiskFull.
FileError ErrnoError(JobStatus status, const QByteArray& path, int err);

// Reads into.size() bytes at `offset`, fewer only where the file ends.
// Returns the count read, or -1 with `error` set.
std::int64_t PreadUpTo(FileFaults* faults, int fd, const QByteArray& path, std::int64_t offset,
                       std::span<std::uint8_t> into, FileError& error);
// Reads exactly into.size() bytes at `offset`; a file that ends early is an
// error.
bool PreadExactly(FileFaults* faults, int fd, const QByteArray& path, std::int64_t offset,
                  std::span<std::uint8_t> into, FileError& error);

}  // namespace coffrix
