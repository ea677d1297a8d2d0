// A folder as the source of an encryption: its tree walked from the opened
// folder and written as a pax archive (docs/FORMAT.md, "Folders") that is
// handed out piece by piece as it is made, then, once the .vlt holds it,
// removed entry by entry where nothing changed.
//
// The walk. Depth first, the entries of each directory in byte order of
// their names, every object opened relative to its parent's descriptor
// without following a link, and never into another file system: a mount
// point met is named in the report and not entered. Regular files are
// opened only once a look without opening shows them to be regular files,
// so that a FIFO is never opened and cannot hang the walk. FIFOs, sockets
// and devices are left out and named in the report. The first walk also
// asks the system, opening nothing, which entries this user may not read;
// the writing leaves out only those it is told to (LeaveOut), and fails on
// any other it may not open.
//
// Memory. The walk holds, for each directory on the way down, its
// descriptor and its sorted list of names; libarchive holds one entry's
// header. Data passes through one buffer of kReadSize bytes. What grows
// with the tree is what the removal needs: for each archived entry, its
// depth, kind and identity (72 bytes) and its name's bytes, about 90 bytes
// for a typical name; and for each file with more than one name, its first
// name in the archive. 100,000 entries hold some 10 MiB.
#pragma once

#include "jobs/internal/SafeFiles.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct archive;  // libarchive's writer

namespace coffrix {

// What a first walk, which opens no file, finds.
struct FolderSurvey {
    std::int64_t entries = 0;   // what the archive will hold, the folder itself included
    std::int64_t files = 0;     // regular files among them
    std::int64_t estimate = 0;  // the archive's length, as near as a walk can tell
    // Files this user may not read and folders it may not list or enter,
    // as paths relative to the folder; not counted above. The system's own
    // check says so, ACLs included, without opening them.
    std::vector<QByteArray> unreadable;
};

// What writing the archive met besides what it archived.
struct FolderReport {
    std::vector<QByteArray> skipped;      // FIFOs, sockets, devices, as paths relative to the folder
    std::vector<QByteArray> mountPoints;  // folders of another file system, not entered
    std::vector<QByteArray> leftOut;      // unreadable entries left out as LeaveOut asked
    std::int64_t changed = 0;  // entries that changed while they were read; the removal leaves them
    std::int64_t entries = 0;  // entries archived
    std::int64_t files = 0;    // regular files archived, hard links included
    std::int64_t archived = 0; // the archive's length
};

// What the removal of the tree left in place.
struct FolderRemoval {
    std::int64_t left = 0;     // entries archived but not removed, the folder itself included
    std::int64_t changed = 0;  // of those, the ones that changed or moved since they were read:
                               // not the folders kept for what they hold, nor what a moved folder holds
    bool folderRemoved = false;
};

class FolderSource {
public:
    static constexpr std::size_t kReadSize = std::size_t{1} << 20;

    FolderSource();
    ~FolderSource();
    FolderSource(const FolderSource&) = delete;
    FolderSource& operator=(const FolderSource&) = delete;

    // Opens `name` in `parent`, which must stay open as long as this does,
    // as a folder: NotAFile when it is anything else or a link. Every call
    // meets `parent`'s faults, or those given later.
    bool Open(const Folder& parent, const QByteArray& name, FileError& error);
    void UseFaults(FileFaults* faults) { faults_ = faults; }
    const QByteArray& Path() const { return path_; }
    // The folder's own identity as it was opened.
    const FileIdentity& Identity() const { return identity_; }

    // Walks the tree without opening a file: counts and the estimate.
    bool Survey(FolderSurvey& survey, FileError& error);
    // The entries (a survey's `unreadable`) that Write is to leave out and
    // in place. Any other entry that cannot be read fails the writing.
    void LeaveOut(const std::vector<QByteArray>& entries);

    // The archive, handed to `sink` in order as it is made; `entryDone`,
    // when given, learns the archive's length and the files read so far
    // after each entry. A sink that returns false stops the writing (false,
    // `error` unset). Called once: what it archived is what Remove removes.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;
    using EntryDone = std::function<void(std::int64_t archived, std::int64_t files)>;
    bool Write(const Sink& sink, FileError& error, const EntryDone& entryDone = {});
    const FolderReport& Report() const { return report_; }

    // Removes what Write archived, deepest first: an entry only while its
    // name still holds the very object that was read, unchanged; a folder
    // only once it is empty. What cannot be removed so is left and counted.
    // False (with `error`) only when a removal the system refused for
    // another reason than the entry's being in use or non-empty. `done`,
    // when given, learns after each entry how many of the archived ones
    // (Records()) the removal has been through.
    using RemovalDone = std::function<void(std::int64_t entries)>;
    bool Remove(FolderRemoval& removal, FileError& error, const RemovalDone& done = {});
    // The entries Write archived, the folder itself included.
    std::int64_t Records() const { return static_cast<std::int64_t>(records_.size()); }

    // Tests' hooks, each given an entry's path relative to the folder ("" for
    // the folder): after its header, before a regular file's bytes are
    // read; and once it is archived.
    std::function<void(const QByteArray&)> beforeDataForTest;
    std::function<void(const QByteArray&)> afterEntryForTest;

private:
    struct Walk;
    struct Record {
        std::uint32_t depth = 0;
        std::uint8_t kind = 0;
        bool changed = false;
        bool holdsUnarchived = false;  // a folder that holds what was not archived, and so stays
        std::uint32_t nameAt = 0;
        std::uint32_t nameLength = 0;
        FileIdentity identity;
    };
    struct Linked {
        std::string firstName;     // as the archive names it
        std::uint32_t names = 0;   // names in the tree
        std::uint32_t links = 0;   // the link count when first read
        timespec changed{};        // its change time, as the removal of each name moves it
    };

    bool WriteTree(::archive* archive, FileError& error, const EntryDone& entryDone);
    void Remember(std::uint32_t depth, std::uint8_t kind, const std::string& name, const struct stat& st,
                  bool changed);
    std::size_t RemoveBelow(int fd, std::size_t at, FolderRemoval& removal, FileError& error, bool& failed,
                            const RemovalDone& done);
    bool RemoveOne(int parentFd, const Record& record, FileError& error, bool& failed);

    const Folder* parent_ = nullptr;
    QByteArray name_;
    QByteArray path_;
    int fd_ = -1;
    FileIdentity identity_;
    FileFaults* faults_ = nullptr;
    FolderReport report_;
    std::vector<Record> records_;  // in the archive's order
    std::string names_;            // the records' names, end to end
    std::unordered_map<ino_t, Linked> linked_;  // files with more than one name
    std::unordered_set<std::string> leaveOut_;  // relative paths
    // Set while Write runs: the sink and whether it stopped the archive.
    const Sink* sink_ = nullptr;
    bool sinkStopped_ = false;
};

}  // namespace coffrix
