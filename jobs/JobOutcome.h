// What a file job reports back: a typed status, the files concerned and the
// system's reason. The jobs never show anything or end the program; the
// windows and the command line turn an outcome into words.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/VltFormat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace coffrix {

enum class JobStatus {
    Success,
    WrongPassword,   // the header does not open with this password
    NewerVersion,    // a strong .vlt of a version this build does not know
    Damaged,         // the header or payload is not what a writer makes, or does not open
    CostTooHigh,     // a strong .vlt asks more for its key than the reader allows (`cost`, `allowedCost`)
    NotEnoughMemory, // the key needs more memory (`cost`) than the system can give now (`memoryRoom`)
    NotEnoughSpace,  // the output's folder (`path`) has less room (`spaceFree`) than the output may take (`spaceNeeded`)
    NotAFile,        // the chosen path is a folder, a link or another non-file
    BadName,         // a .vlt whose name leaves no name to restore to
    HasOtherNames,   // the chosen file has hard links: its content would stay readable under them
    Busy,            // another job holds the chosen file
    OutputExists,    // the output name is taken and replacing was not allowed
    OutputInTheWay,  // a link, folder or other non-file holds the output name
    NameTooLong,     // the output's name would be longer than the file system allows
    OutputClash,     // the output is the chosen file itself, standard output is it, or another file of the run names the same output or is it
    ChangedSinceLook,  // the chosen file (or a folder) is not what was looked at before the password was asked; nothing was done
    ReadFailed,      // `path` could not be opened or read
    WriteFailed,     // `path` could not be created, written or flushed
    DiskFull,        // writing `path` ran out of space
    DeleteFailed,    // the job's output is complete, but `path` could not be deleted
    TemporaryNameLeft,  // the output is complete and named, but also still under the name it was made under (`path`); the chosen file is kept
    RemovalUnsure,   // the output is complete and `path` was deleted, but the deletion may not be on the disk yet
    CheckFailed,     // what the job wrote did not read back to what it should hold; it was discarded
    SourceChanged,   // the chosen file was changed or replaced during the job; it was kept
    Cancelled,       // stopped on request; everything is as it was
    OutOfResources,  // memory or threads ran out
    BadSeeds,        // seeds that cannot be sealed (only a caller passing its own seeds)
    LooksEncrypted,  // a name ending in .vlt chosen to encrypt; a caller's refusal, unless told otherwise
    FolderNotStrong, // a folder chosen to encrypt in a format other than the strong one; nothing was done
    Unreadable,      // a folder to encrypt holds entries this user may not read (`unreadableEntries`), and
                     // leaving them out was not allowed; nothing was done
    InternalError,   // anything else
};

// Paths are the system's bytes: a name need not be valid text.
struct JobOutcome {
    JobStatus status = JobStatus::Success;
    QByteArray chosen;           // the file the user chose
    QByteArray output;           // the file the job writes
    QByteArray path;             // the file a failure concerns
    QString reason;              // the system's words for it
    bool outputWritten = false;  // the output is in place under its name
    FileFormat format = FileFormat::Strong;  // of the .vlt written or read
    bool encrypting = true;      // the job was an encryption
    bool sourceKept = false;     // a success left the file it was made from in place
    StrongCost cost;             // a strong .vlt's key cost, asked for or written
    StrongCost allowedCost;      // CostTooHigh: the most the reader allowed
    std::uint64_t memoryRoom = 0;  // NotEnoughMemory: the bytes the system could give
    std::uint64_t spaceNeeded = 0; // NotEnoughSpace: the most the output may take
    std::uint64_t spaceFree = 0;   // and the bytes its file system has free
    std::int64_t folderItems = -1;  // a folder restored: the entries in it, itself left out (-1: a file)

    // A folder's encryption: the walk's counts and what it left in place.
    bool folder = false;                 // the chosen path was a folder
    std::int64_t folderEntries = 0;      // entries its archive holds, the folder itself included
    std::int64_t folderFiles = 0;        // regular files among them
    std::int64_t changedEntries = 0;     // entries that changed or moved while the job ran; left in place
    std::int64_t entriesLeft = 0;        // archived entries left in place (changed, replaced, moved, or folders not empty)
    std::vector<QByteArray> skippedEntries;  // FIFOs, sockets and devices: not archived, left in place
    std::vector<QByteArray> mountPoints;     // folders of another file system: not entered, left in place
    // Entries this user may not read, as the look's walk found them: those
    // a job was allowed to leave out are not archived and stay in place.
    std::vector<QByteArray> unreadableEntries;

    bool Succeeded() const { return status == JobStatus::Success; }
};

}  // namespace coffrix
