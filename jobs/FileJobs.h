// The two file jobs: encrypt a chosen file into FILE.vlt, and decrypt a .vlt
// back to the file it came from. They know nothing of windows: they report
// their stage and progress through a callback (called on one of the job's
// threads) and return a typed outcome.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"
#include "cipher/StrongCipher.h"
#include "jobs/GzipMembers.h"
#include "jobs/JobOutcome.h"
#include "jobs/JobPassword.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace coffrix {

// PreparingKey and CheckingPassword are the strong format's key
// derivation, before a strong file is encrypted or decrypted.
enum class JobStage { PreparingKey, Compressing, Encrypting, Checking, CheckingPassword, Decrypting, Decompressing };

// Called at the start of each stage with 0, then whenever the percentage
// (0 to 100) changes.
using ProgressFn = std::function<void(JobStage stage, int percent)>;

// Where a test makes a job fail as the system could: each seam is in the
// jobs' own code, so no test needs to replace system calls.
// Worker: the workers compressing pieces and transforming blocks; Decoder:
// the stream decoder's own thread; DecodeWorker: the workers decoding
// members in parallel; Writer: the thread that takes decoded members.
enum class FaultSite { None, JobThread, Worker, Decoder, Writer, DecodeWorker };

struct JobFaults {
    std::int64_t failWritesAfter = -1;        // writes fail (no space) once this many bytes are written
    int threadsThatStart = -1;                // threads beyond this many fail to start
    FaultSite allocationFails = FaultSite::None;  // the first allocation there throws
    bool flushFails = false;                  // flushing a file to disk fails (EIO)
    bool folderSyncFails = false;             // flushing a folder fails (EIO)
    bool noUnnamedFiles = false;              // as on file systems without unnamed files
};

struct JobOptions {
    int threads = 0;                     // worker threads; 0 means one per core
    std::size_t pieceSize = kPieceSize;  // bytes of source per compressed member
    bool replace = false;                // an existing output file may be replaced
    StrongCost cost = kStrongDefaultCost;  // Argon2id's cost for a new strong file
    // The most a strong file's key may cost to derive: a file that asks for
    // more is refused as damaged before anything is spent. The format's own
    // bound unless a caller (a test, a fuzzer) can afford less.
    StrongCost mostCost = kStrongMostCost;
    std::stop_token stop;                // a stop request ends the job as Cancelled
    JobFaults faults;
};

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
