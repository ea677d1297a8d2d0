// The two file jobs: encrypt a chosen file into FILE.vlt, and decrypt a .vlt
// back to the file it came from. They know nothing of windows: they report
// their stage and progress through a callback (called on the job's thread)
// and return a typed outcome.
#pragma once

#include "cipher/CipherState.h"
#include "jobs/GzipMembers.h"
#include "jobs/JobOutcome.h"
#include "cipher/Random.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace coffrix {

enum class JobStage { Compressing, Encrypting, Checking, Decrypting, Decompressing };

// The caption the progress window shows for a stage.
QString StageCaption(JobStage stage);

// Called at the start of each stage with 0, then whenever the percentage
// (0 to 100) changes.
using ProgressFn = std::function<void(JobStage stage, int percent)>;

struct JobOptions {
    int threads = 0;                    // worker threads; 0 means one per core
    std::size_t pieceSize = kPieceSize; // bytes of source per compressed member
    std::int64_t failWritesAfter = -1;  // test hook: writes fail after this many bytes
};

// Compresses `path`, encrypts it under the keys and seeds in `state` (Seed1
// and Seed2 must already be set) and writes path + ".vlt". The source is
// deleted only after the new file has been read back from disk and found
// to decode to exactly the source's bytes.
JobOutcome EncryptFile(const QString& path, CipherState& state, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

// Opens the .vlt at `path` with the keys in `state`, decrypts and
// decompresses it to its restored name (see RestoredName) and, once that
// file is complete on disk, deletes the .vlt. A wrong password is told from
// the header before any file is created.
JobOutcome DecryptFile(const QString& path, CipherState& state, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

}  // namespace coffrix
