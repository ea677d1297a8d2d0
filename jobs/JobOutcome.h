// What a file job reports back: a typed status, the file concerned and the
// system's reason. The jobs never show anything or end the program; the
// windows and coffrix-bench turn an outcome into words.
#pragma once

#include <QString>

namespace coffrix {

enum class JobStatus {
    Success,
    WrongPassword,  // the header does not open with this password
    Damaged,        // the payload does not decode to a whole compressed stream
    NotAFile,       // the chosen path is a folder, a link or another non-file
    BadName,        // a .vlt whose name leaves no name to restore to
    ReadFailed,     // `path` could not be opened or read
    WriteFailed,    // `path` could not be created or written
    DiskFull,       // writing `path` ran out of space
    DeleteFailed,   // the job's output is complete, but `path` could not be deleted
    CheckFailed,    // the new .vlt did not read back to the source; it was discarded
    BadSeeds,       // seeds that cannot be sealed (only a caller passing its own seeds)
    InternalError,  // anything else, such as memory exhausted
};

struct JobOutcome {
    JobStatus status = JobStatus::Success;
    QString chosen;  // the file the user chose
    QString output;  // the file the job writes
    QString path;    // the file a failure concerns
    QString reason;  // the system's words for it

    bool Succeeded() const { return status == JobStatus::Success; }
};

// One or two sentences for the user: what happened, and what is safe.
QString OutcomeMessage(const JobOutcome& outcome);

}  // namespace coffrix
