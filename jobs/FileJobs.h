// The two file jobs: encrypt a chosen file into FILE.vlt, and decrypt a .vlt
// back to the file it came from. They know nothing of windows: they report
// their stage and progress through a callback (called on one of the job's
// threads) and return a typed outcome.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"
#include "jobs/JobOptions.h"
#include "jobs/JobOutcome.h"
#include "jobs/JobPassword.h"

#include <QByteArray>

namespace coffrix {

// Compresses the file at `path` (the system's bytes), encrypts it and
// writes path + ".vlt": in the strong format for a strong password, with a
// key derived from it and a fresh salt; in the classic format for classic
// keys, under them and the job's `seeds` with `random`. The source is
// deleted only after the new file has been flushed, read back from the
// device and found to decode to exactly the bytes that were read, and only
// if it is still the very file that was read. The job spends `password`
// (JobPassword.h).
JobOutcome EncryptFile(const QByteArray& path, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

// Opens the .vlt at `path`, in whichever format it is, with `password`,
// decrypts and decompresses it to its restored name (see RestoredName)
// and, once that file is complete on disk, deletes the .vlt if it is still
// the file that was read. A wrong password is told from the header before
// any file is created. `password` must be of the file's format (see
// InspectChosen).
JobOutcome DecryptFile(const QByteArray& path, JobPassword& password, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

// The outcome a job on `path` would end with at once -- a missing file, a
// folder, a link, a file with other names or held by another job, a .vlt
// name that leaves nothing to restore to, a .vlt of a newer version or
// with a damaged header -- or Success when none of these holds now. Lets a
// caller say so before asking for the password. For decryption, the
// outcome's format is the file's, which the password must be made for.
JobOutcome InspectChosen(const QByteArray& path, bool encrypt);

// The stage a job begins with, for a progress window shown before its
// first report.
JobStage FirstStage(bool encrypt, FileFormat format);

// What holds a job's output name now, so that a caller can ask before
// replacing a file. A job checks again, and its final rename refuses to
// replace what it was not allowed to.
enum class OutputState { Free, File, InTheWay };
OutputState InspectOutput(const QByteArray& outputPath);

}  // namespace coffrix
