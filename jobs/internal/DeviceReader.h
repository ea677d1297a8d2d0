// The read-back's own way into a file a job is writing: a read-only
// descriptor of its own on the very file the writer holds, so that the
// thread that reads back never touches the writer's NewFile.
//
// Where the bytes come from depends on the file system:
// - ext4, xfs, btrfs: the descriptor reads with O_DIRECT, past the page
//   cache, from the device itself (the system writes back whatever of the
//   range is still in memory first), and each range is also dropped as
//   below, for the files these serve direct reads for from the cache.
// - tmpfs, ramfs: the file has no device; its pages in memory are the file.
// - elsewhere: each range is waited for until it is written back, its
//   pages are dropped from the cache, and only then is it read; the
//   system must take both requests.
// Every call goes through FileCall with the job's faults, and each one the
// system refuses fails the read-back: none is taken as advice it may ignore.
#pragma once

#include "jobs/internal/SafeFiles.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace coffrix {

enum class ReadBackFrom {
    Device,        // O_DIRECT
    DroppedCache,  // buffered, once the range is written back and its pages dropped
    Memory,        // tmpfs and ramfs, where memory is all there is
};

class DeviceReader {
public:
    // The size and alignment O_DIRECT reads are made in: offsets, lengths
    // and the buffer's address. A block device's logical block is at most
    // this on the systems we meet; where it is more, the first read
    // refuses and the reader goes on buffered.
    static constexpr std::size_t kAlignment = 4096;

    DeviceReader() = default;
    ~DeviceReader();
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    // Opens the reader's descriptor on `file`: a fresh open of the file
    // through /proc (its own status flags, so O_DIRECT is its alone), or,
    // without /proc, a duplicate that only ever reads at given offsets.
    // Called on the job's thread before the writer starts; `faults` are the
    // job's, for every call the reader makes from then on.
    bool Open(const NewFile& file, FileFaults* faults, FileError& error);
    // Where reads come from now: Device may turn to DroppedCache at the
    // first direct read the device refuses.
    ReadBackFrom From() const { return from_.load(); }

    // Waits until [offset, offset + length) is written back to the device
    // (the writer may still be writing after it) and drops its pages.
    // WriteFailed when the write-back failed.
    bool Settle(std::int64_t offset, std::int64_t length, FileError& error);
    // Drops the pages of [offset, offset + length) of a flushed file.
    // CheckFailed when the system refuses.
    bool Drop(std::int64_t offset, std::int64_t length, FileError& error);
    // Reads `want` bytes at `offset` into the start of `block`, which is
    // aligned and at least `want` rounded up to kAlignment long. The offset
    // is a multiple of kAlignment for direct reads; a file that ends early
    // is an error.
    bool Read(std::int64_t offset, std::span<std::uint8_t> block, std::size_t want, FileError& error);

private:
    std::int64_t ReadUpTo(std::int64_t offset, std::uint8_t* into, std::size_t want, FileError& error);
    bool Fail(FileError& error, JobStatus status, int err) const;
    bool GoBuffered(FileError& error);

    int fd_ = -1;
    FileFaults* faults_ = nullptr;
    QByteArray path_;
    std::atomic<ReadBackFrom> from_{ReadBackFrom::DroppedCache};  // the reading thread's; read by others
};

}  // namespace coffrix
