// The jobs' file layer, built so that a job only ever touches the files it
// chose and created, whatever else happens in the folder meanwhile:
//
// - A folder is opened once; every name is looked up in it, never through a
//   path again, and never through a symbolic link.
// - A file that is read is known by the identity its open descriptor had
//   before its first byte was read (device, inode, size, modification and
//   change times), and is locked against other jobs while it is read. It is
//   deleted only if the name still shows that very identity.
// - Every file a job writes is created private (0600), without a name where
//   the system allows it, flushed to the device, and only then named. The
//   naming never replaces a file unless the job may, and an unnamed file
//   that is never committed simply vanishes.
// - A failed flush, close or folder sync is a failed write.
//
// SafeFiles.cpp holds folders, reading and removing; NewFiles.cpp writing.
#pragma once

#include "jobs/JobOutcome.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ctime>
#include <span>
#include <sys/stat.h>

namespace coffrix {

struct FileError {
    JobStatus status = JobStatus::WriteFailed;
    QByteArray path;
    QString reason;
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

struct FileFaults {
    WriteFaults writes;
    bool flushFails = false;
    bool folderSyncFails = false;
    bool noUnnamedFiles = false;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& st);
    bool operator==(const FileIdentity& other) const;
};

// "dir/name" as the folder and the name in it ("." when there is no folder).
struct SplitPath {
    QByteArray folder;
    QByteArray name;
};
SplitPath Split(const QByteArray& path);

// A folder held open for the length of a job.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Open(const QByteArray& path, FileError& error);
    int Fd() const { return fd_; }
    // The path of `name` in this folder, for messages.
    QByteArray PathOf(const QByteArray& name) const;
    // The folder's own path from the root, ending in "/", for messages.
    QByteArray ShownPath() const;
    // Flushes the folder's entries to the device.
    bool Sync(const FileFaults& faults, FileError& error) const;

private:
    int fd_ = -1;
    QByteArray path_;
};

// What holds a name in a folder, not following a link.
enum class NameHolds { Nothing, File, Link, Folder, Other };
NameHolds Inspect(const Folder& folder, const QByteArray& name);

// A file a job reads: opened without following a link, locked against other
// jobs, and known by the identity it had when opened.
class SourceFile {
public:
    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Refuses links, folders and anything not a plain file (NotAFile), a
    // file with other hard links when `soleName` is asked (HasOtherNames),
    // and a file another job holds (Busy).
    bool Open(const Folder& folder, const QByteArray& name, bool soleName, FileError& error);
    int Fd() const { return fd_; }
    const QByteArray& Path() const { return path_; }
    std::int64_t Size() const { return identity_.size; }
    const FileIdentity& Identity() const { return identity_; }
    // True when the open file's size or times have moved since it was
    // opened; for a file that has lost its last name meanwhile, its size
    // or modification time.
    bool ChangedSinceOpen() const;

    // Reads up to into.size() bytes at `offset`; fewer only at the end of the
    // file. Returns the count, or -1 with `error` set.
    std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;
    // Reads exactly into.size() bytes; a file that ends early is an error.
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;

private:
    int fd_ = -1;
    QByteArray path_;
    FileIdentity identity_;
};

// A file a job writes for `name` in `folder`: private and unnamed until
// Commit. Dropped without a commit, it leaves nothing behind.
class NewFile {
public:
    // `writeBackEarly` starts the device writing as the file grows, so
    // that the flush has little left to wait for.
    NewFile(const Folder& folder, QByteArray name, FileFaults& faults, bool writeBackEarly = true);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool Create(FileError& error);
    bool Append(std::span<const std::uint8_t> bytes, FileError& error);
    std::int64_t Size() const { return size_; }
    const QByteArray& Path() const { return shownPath_; }
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;

    // Puts the bytes on the device.
    bool Flush(FileError& error);
    // Drops the file's pages from memory, so that reading it back reads the
    // device. Only flushed pages can be dropped.
    void DropCachedPages();

    // Gives the file the owner (where allowed), mode, ACL and extended
    // attributes of `source`, without its setuid, setgid and sticky bits.
    // What cannot be carried leaves the file no more open than the source.
    bool TakeAttributesOf(const SourceFile& source, FileError& error);
    // Sets the modification time; the access time stays as it is.
    bool SetModified(const timespec& modified, FileError& error);

    // Flushes what is left, gives the file its name -- replacing a plain
    // file of that name only when `replace` -- and flushes the folder.
    // OutputExists when the name was taken and may not be replaced.
    bool Commit(bool replace, FileError& error);
    // Whether the file is in place under its name, even if a later step failed.
    bool Named() const { return named_; }

protected:
    // Scratch files: created unnamed (or named and removed at once) and
    // never committed; failures name the folder.
    bool CreateAnonymous(FileError& error);

    QByteArray shownPath_;  // the path failures name

private:
    bool Fail(FileError& error, int err) const;
    bool CreateNamedTemporary(FileError& error);
    bool LinkUnnamed(const QByteArray& name, int& err);
    bool CloseFile(FileError& error);

    const Folder& folder_;
    QByteArray name_;
    FileFaults& faults_;
    int fd_ = -1;
    bool unnamed_ = false;       // an O_TMPFILE file, without any name yet
    QByteArray temporaryName_;   // otherwise the name it was created under
    bool named_ = false;
    std::int64_t size_ = 0;
    bool writeBackEarly_;
    std::int64_t writtenBack_ = 0;
};

// Space for an intermediate file beside the chosen one, written and read
// back within one job. It never has a name anyone could open.
class ScratchFile : public NewFile {
public:
    ScratchFile(const Folder& folder, FileFaults& faults);
    bool Create(FileError& error) { return CreateAnonymous(error); }
};

// Removes `name` only if it is still the file `identity` describes.
enum class Removal { Removed, Missing, Different, Failed };
Removal RemoveIfSame(const Folder& folder, const QByteArray& name, const FileIdentity& identity,
                     const FileFaults& faults, FileError& error);

}  // namespace coffrix
