// A folder's pax archive restored into a folder held open: libarchive parses
// the stream, and every entry is checked by FolderEntries and then created
// here, relative to directory descriptors this code holds, never through a
// path looked up from the root and never through a symbolic link.
#pragma once

#include "jobs/internal/Job.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <span>

namespace coffrix {

// Gives the next piece of the archive stream in `piece`, which stays valid
// until the next call; an empty piece once the stream has ended. False when
// the job failed or was stopped.
using ArchivePull = std::function<bool(std::span<const std::uint8_t>& piece)>;

struct RestoredCount {
    std::int64_t entries = 0;
    std::int64_t files = 0;  // regular files, hard links left out
    std::int64_t bytes = 0;  // their lengths, holes included
};

// Restores the archive `pull` gives into the empty folder `into`, whose
// own mode, owner, times, attributes and ACLs become those of the
// archive's first entry, "./". `shown` is the folder's path for failures.
//
// - An archive that breaks a folder rule (FolderEntries), that libarchive
//   cannot parse, or that does not end with two zero blocks followed by
//   nothing but zeros, fails the job as Damaged, naming the job's chosen
//   file. What was created by then stays in `into`: its caller removes it.
// - Files are written with their holes; modes (set-ID bits and owners only
//   as root), times to the nanosecond, extended attributes and ACLs as
//   stored; a directory's own come last, once its contents are in.
// - Every restored file is flushed, its cached pages dropped, and read back
//   from the device against the CRC-32 of what the archive held for it, a
//   few files at a time (CheckFailed when it differs): one sync of the file
//   system per batch (FolderReadBack.h), and one more at the end for the
//   folders' entries and metadata.
//
// Memory: what libarchive buffers, one open directory and its entry per
// level of the tree being restored, and a batch of up to 256 open files
// waiting for their read-back; beyond that, FolderEntries keeps each
// entry's path to check later entries against: about 80 bytes, plus its
// length past 15 bytes (some 10 MB for 100,000 entries).
bool RestoreArchive(Job& job, int into, const QByteArray& shown, const ArchivePull& pull, RestoredCount& count);

// Empties the folder `fd` (held open) bottom-up through descriptors, never
// following a link and never leaving its file system; the folder itself
// stays. False, with `error` set, when something could not be removed.
bool EmptyFolder(FileFaults* faults, int fd, const QByteArray& shown, FileError& error);

}  // namespace coffrix
