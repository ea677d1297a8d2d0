// The jobs' file layer. Reads are positional, so a file being written can be
// read back for checking. Every file a job writes is written whole under a
// temporary, unnamed where the system allows it, and takes its final name
// only on Commit, after its bytes are on disk; a file never committed
// vanishes with its object, so a failed job leaves no partial file behind.
#pragma once

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <span>

namespace coffrix {

struct FileError {
    QString path;
    QString reason;
    bool diskFull = false;
};

// Test hook shared by the files of one job: every write fails once the job
// has written `failAfter` bytes in all, as a full disk would.
class WriteFaults {
public:
    explicit WriteFaults(std::int64_t failAfter = -1) : failAfter_(failAfter) {}
    // How many of `wanted` bytes may still be written.
    std::int64_t Allow(std::int64_t wanted);

private:
    std::int64_t failAfter_;
    std::int64_t written_ = 0;
};

class ReadFile {
public:
    bool Open(const QString& path, FileError& error);
    std::int64_t Size() const { return size_; }
    // Reads up to into.size() bytes at `offset`; fewer only at the end of the
    // file. Returns the count, or -1 with `error` set.
    std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;
    // Reads exactly into.size() bytes; a file that ends early is an error.
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;
    void Close() { file_.close(); }

private:
    QFile file_;
    std::int64_t size_ = 0;
};

class WriteFile {
public:
    // `writeBackEarly` starts the disk writing as the file grows, so that
    // Commit has little left to wait for; a scratch file never needs it.
    // Failures name `shownPath` (by default the final path).
    WriteFile(const QString& finalPath, WriteFaults& faults, bool writeBackEarly = true,
              const QString& shownPath = {});
    ~WriteFile();

    bool Open(FileError& error);
    bool Append(std::span<const std::uint8_t> bytes, FileError& error);
    std::int64_t Size() const { return size_; }
    const QString& Path() const { return shownPath_; }
    // Reads back what was written so far.
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;
    void SetPermissions(QFileDevice::Permissions permissions);
    // Flushes the bytes to disk, gives the file its final name (replacing a
    // file of that name) and makes the new name durable.
    bool Commit(FileError& error);

private:
    QString path_;
    QString shownPath_;
    WriteFaults& faults_;
    QSaveFile file_;
    std::int64_t size_ = 0;
    bool writeBackEarly_;
    std::int64_t writtenBack_ = 0;
};

// Scratch space for an intermediate file next to `besidePath`: written and
// read back within one job, never given a name of its own where the system
// supports unnamed files (elsewhere a visible "NAME.coffrix-work.XXXXXX"
// that is removed with the object). Failures name the folder.
class ScratchFile : public WriteFile {
public:
    ScratchFile(const QString& besidePath, WriteFaults& faults);
};

bool RemoveFile(const QString& path, FileError& error);

}  // namespace coffrix
