// What the file layer's two halves (SafeFiles.cpp: folders, reading,
// removing; NewFiles.cpp: writing) share: the system's errors as typed
// failures, and positional reads.
#pragma once

#include "jobs/internal/SafeFiles.h"

namespace coffrix {

// A failure with the system's words for `err`; a write that ran out of
// space is DiskFull.
FileError ErrnoError(JobStatus status, const QByteArray& path, int err);

// Reads into.size() bytes at `offset`, fewer only at the end of the file.
// With `got`, the count read; without, a file that ends early is an error.
bool PreadExactly(int fd, const QByteArray& path, std::int64_t offset, std::span<std::uint8_t> into,
                  FileError& error, std::int64_t* got = nullptr);

}  // namespace coffrix
