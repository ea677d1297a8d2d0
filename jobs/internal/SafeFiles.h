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
// - Every call a job makes to open, read, write, flush, name or remove its
//   files -- standard input and output included -- goes through FileCall
//   (FileCalls.h), where a test can make any one of them fail. Left out
//   are the closing of descriptors a job drops after a failure, questions
//   whose failure only chooses a default (FoldsCase, LongestName,
//   ShownPath), and the look at standard output before a job starts.
//
// SafeFiles.cpp holds folders, reading and removing; NewFiles.cpp creating
// and writing; NewFileNames.cpp naming; NewFileAttributes.cpp what a new
// file takes of its source; DeviceReader.cpp reading a new file back.
#pragma once

#include "jobs/JobOptions.h"
#include "jobs/JobOutcome.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>
#include <sys/stat.h>

namespace coffrix {

struct FileError {
    JobStatus status = JobStatus::WriteFailed;
    QByteArray path;
    QString reason;
};

// A job's seams (jobs/JobOptions.h) as its file layer meets them, with what
// they count. One per job, shared by its threads.
class FileFaults {
public:
    explicit FileFaults(const JobFaults& seams = {}) : seams_(seams) {}
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    const JobFaults& Seams() const { return seams_; }
    // How many of `wanted` bytes a write may still take: all of them,
    // until the job has written failWritesAfter bytes in all, as a full
    // disk would have it.
    std::int64_t AllowWrite(std::int64_t wanted);
    // Whether the file-system call about to be made is the one chosen to
    // fail.
    bool FailsNow();
    // The end of the next temporary name: six random letters and digits,
    // or a counter when the names are to be predictable.
    QByteArray TemporarySuffix();

private:
    const JobFaults seams_;
    std::mutex mutex_;
    std::int64_t written_ = 0;  // under mutex_
    std::atomic<std::int64_t> calls_{0};
    std::atomic<int> names_{0};
};

// A file or folder as the system knows it, whatever its names.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileKey&) const = default;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& st);
    bool operator==(const FileIdentity& other) const;
    FileKey Key() const { return {device, inode}; }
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

    // Opens `path`; the files of a job pass its faults, so that every call
    // on the folder and its files meets them.
    bool Open(const QByteArray& path, FileError& error, FileFaults* faults = nullptr);
    void Close();
    int Fd() const { return fd_; }
    // Which folder it is; false when the system cannot say.
    bool Key(FileKey& key) const;
    // Whether the file system takes names that differ only in case for
    // one name (FAT, exFAT, NTFS, folders with case folding).
    bool FoldsCase() const;
    FileFaults* Faults() const { return faults_; }
    void UseFaults(FileFaults* faults) { faults_ = faults; }
    // The path of `name` in this folder, for messages.
    QByteArray PathOf(const QByteArray& name) const;
    // The folder's own path from the root, ending in "/", for messages.
    QByteArray ShownPath() const;
    // Flushes the folder's entries to the device.
    bool Sync(FileError& error) const;
    // The longest name a file in it may have, in bytes.
    long LongestName() const;
    // Whether this process may make files in it: the system's own answer
    // (read-only mounts, ACLs, immutable folders), not the mode bits'.
    bool Writable(FileError& error) const;

private:
    int fd_ = -1;
    QByteArray path_;
    FileFaults* faults_ = nullptr;
};

// What holds a name in a folder, not following a link. TooLong: no name
// that long can be made there.
enum class NameHolds { Nothing, File, Link, Folder, Other, TooLong };
// `key`, when given, gets which file holds the name.
NameHolds Inspect(const Folder& folder, const QByteArray& name, FileKey* key = nullptr);

// Whether a file a job reads may have other hard links.
enum class OtherNames { Allowed, Refused };

// A file a job reads: opened without following a link, locked against other
// jobs, and known by the identity it had when opened.
class SourceFile {
public:
    SourceFile() = default;
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    // Refuses links, folders and anything not a plain file (NotAFile), a
    // file with other hard links when `otherNames` refuses them
    // (HasOtherNames), and a file another job holds (Busy).
    bool Open(const Folder& folder, const QByteArray& name, OtherNames otherNames, FileError& error);
    // Lets go of the file and its lock; its identity stays.
    void Close();
    int Fd() const { return fd_; }
    const QByteArray& Path() const { return path_; }
    std::int64_t Size() const { return identity_.size; }
    const FileIdentity& Identity() const { return identity_; }
    void UseFaults(FileFaults* faults) { faults_ = faults; }
    // Whether the open file's size or times have moved since it was
    // opened; for a file that has lost its last name meanwhile, its size
    // or modification time. Unknown, with `error` set, when the system
    // cannot say.
    enum class Change { Same, Changed, Unknown };
    Change ChangedSinceOpen(FileError& error) const;

    // Reads up to into.size() bytes at `offset`; fewer only at the end of the
    // file. Returns the count, or -1 with `error` set.
    std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;
    // Reads exactly into.size() bytes; a file that ends early is an error.
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;

private:
    int fd_ = -1;
    QByteArray path_;
    FileIdentity identity_;
    FileFaults* faults_ = nullptr;
};

// How a new file is written.
struct NewFileOptions {
    // Start the device writing as the file grows, so that the flush has
    // little left to wait for.
    bool writeBackEarly = true;
    // Leave runs of zeros of whole file-system blocks as holes, as
    // `cp --sparse=auto` does: a sparse file comes back sparse.
    bool sparse = false;
};

// A file a job writes for `name` in `folder`: private and unnamed until
// Commit. Dropped without a commit, it leaves nothing behind.
class NewFile {
public:
    NewFile(const Folder& folder, QByteArray name, NewFileOptions options = {});
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool Create(FileError& error);
    // The file made, once created.
    FileKey Key() const { return key_; }
    // Writes at the end. A write that takes no bytes at all fails: the
    // device will not take them.
    bool Append(std::span<const std::uint8_t> bytes, FileError& error);
    std::int64_t Size() const { return size_; }
    // Where the bytes written so far end: a sparse file's size, but for
    // the holes at its end, which its flush makes part of it.
    std::int64_t Stored() const { return written_; }
    const QByteArray& Path() const { return shownPath_; }
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const;

    // Puts the bytes on the device.
    bool Flush(FileError& error);
    // Drops the file's pages from memory, so that reading it back reads the
    // device. Only flushed pages can be dropped. CheckFailed when the
    // system refuses: what would be read back might then be memory.
    bool DropCachedPages(FileError& error);
    // The test seam corruptBeforeCheck: its last byte changes on the
    // device, under the reader's nose.
    void CorruptForTest();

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

private:
    // A scratch file is one of these that never has a name: created unnamed
    // (or named and removed at once) and never committed.
    friend class ScratchFile;
    // The read-back opens its own descriptor on the file this one holds.
    friend class DeviceReader;
    bool CreateAnonymous(FileError& error);

    bool Fail(FileError& error, int err) const;
    bool CreateNamedTemporary(FileError& error);
    bool LinkUnnamed(const QByteArray& name, int& err);
    // Commit's two ways to a name: an unnamed file is linked in, a file
    // made under a temporary name is renamed (or linked, then unlinked).
    bool NameUnnamed(bool replace, FileError& error);
    bool NameTemporary(bool replace, bool& leftOver, FileError& left, FileError& error);
    bool RenameInFolder(const char* from, const char* to);
    bool Exists(FileError& error) const;
    // renameat2 with RENAME_NOREPLACE; false with `err` set when it did
    // not rename, EINVAL where the system has no such rename.
    bool ExclusiveRename(const char* from, const char* to, int& err);
    // Removes the name the file was made under, once it bears its own as
    // well; TemporaryNameLeft when the old name stays.
    bool DropTemporaryName(FileError& error);
    bool CloseFile(FileError& error);
    bool Write(const std::uint8_t* bytes, std::int64_t count, std::int64_t at, FileError& error);
    bool SetSize(FileError& error);
    QByteArray TemporaryName() const;

    QByteArray shownPath_;  // the path failures name
    const Folder& folder_;
    FileFaults* faults_;
    QByteArray name_;
    int fd_ = -1;
    bool unnamed_ = false;       // an O_TMPFILE file, without any name yet
    QByteArray temporaryName_;   // otherwise the name it was created under
    bool named_ = false;
    std::int64_t size_ = 0;      // the file's length, holes included
    std::int64_t written_ = 0;   // where the last bytes written end
    const NewFileOptions options_;
    std::int64_t holeBlock_ = 4096;
    FileKey key_;
    std::int64_t writtenBack_ = 0;
};

// Space for an intermediate file beside the chosen one, written and read
// back within one job. It never has a name anyone could open: where the
// system has no unnamed files, its name is removed at once and the removal
// flushed before the job writes a byte of it.
class ScratchFile {
public:
    // Failures name the folder.
    explicit ScratchFile(const Folder& folder);

    bool Create(FileError& error) { return file_.CreateAnonymous(error); }
    bool Append(std::span<const std::uint8_t> bytes, FileError& error) { return file_.Append(bytes, error); }
    std::int64_t Size() const { return file_.Size(); }
    bool ReadExactly(std::int64_t offset, std::span<std::uint8_t> into, FileError& error) const
    {
        return file_.ReadExactly(offset, into, error);
    }

private:
    NewFile file_;
};

// Removes `name` only if it is still the file `identity` describes.
// Removed: gone, and the folder flushed. Unsure: gone, but the flush of the
// folder failed (or the removal reported an error after it happened), so
// that a crash may bring it back; `error` says why.
enum class Removal { Removed, Unsure, Missing, Different, Failed };
Removal RemoveIfSame(const Folder& folder, const QByteArray& name, const FileIdentity& identity, FileError& error);

}  // namespace coffrix
