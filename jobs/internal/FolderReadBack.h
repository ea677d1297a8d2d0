// The read-back of a restored folder's files, a batch at a time: a batch is
// flushed with one sync of the file system, each file's cached pages are
// dropped, and each is read back from the device against the CRC-32 and
// length of what the archive held for it.
#pragma once

#include "jobs/internal/Job.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace coffrix {

// The CRC-32 `crc` runs on over `count` zero bytes: a hole's.
std::uint32_t CrcOfZeros(std::uint32_t crc, std::int64_t count);

class FolderReadBack {
public:
    // Failures name the file under `shown`, the restored folder's path.
    FolderReadBack(Job& job, QByteArray shown);
    ~FolderReadBack();
    FolderReadBack(const FolderReadBack&) = delete;
    FolderReadBack& operator=(const FolderReadBack&) = delete;

    // The restored file `fd` (this takes it over, open for reading), at
    // `path` in the folder, should hold `size` bytes whose CRC-32 is `crc`.
    // A full batch is read back at once. False when the job failed.
    bool Add(int fd, const std::string& path, std::uint32_t crc, std::int64_t size);
    // Reads back what is left; `synced`: the file system was just synced.
    bool Finish(bool synced);

private:
    struct Written {
        int fd = -1;
        std::string path;
        std::uint32_t crc = 0;
        std::int64_t size = 0;
    };

    bool ReadBackOne(const Written& file);
    void CorruptForTest();
    void CloseAll();

    Job& job_;
    FileFaults* const faults_;
    const QByteArray shown_;
    std::size_t batchFiles_;
    std::vector<Written> written_;  // open until read back
    std::int64_t batchBytes_ = 0;
    Bytes block_;
    bool corrupted_ = false;
};

}  // namespace coffrix
