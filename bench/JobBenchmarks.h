// The benchmarks coffrix-bench runs on the jobs and their parts: each
// prints its figures on standard output and returns an exit status
// (0 done, 1 failed, with the reason on standard error).
#pragma once

#include "cipher/Secret.h"
#include "jobs/FileJobs.h"
#include "jobs/FormatTraits.h"

#include <QByteArray>

namespace coffrix::bench {

// Each stage's time and the whole job's, from the job's own progress
// reports, for one encryption or decryption of `file`.
int StageTimes(JobMode mode, const QByteArray& file, FileFormat format, const SecretBytes& password,
               const JobOptions& options);

// How long a job takes to end after a stop request, asked for at the start
// and at the middle of each stage (a strong key's stages 100 ms in, while
// Argon2id runs), on a copy of `file`; each round's outcome is reported as
// it was.
int CancelLatency(const QByteArray& file, FileFormat format, const SecretBytes& password, const JobOptions& options);

// The CPU work of a job on `file` without its files, on one thread: its
// pieces compressed in `form` as the jobs compress them (zstd frames at
// `level`, or gzip members), and decoded again; for a strong file
// (`sealed`), the compressed form also sealed in chunks and opened again.
int Codec(const QByteArray& file, CompressedForm form, int level, bool sealed);

// Password guesses per second and core an attacker gets against each
// format's password check.
int GuessRate();

}  // namespace coffrix::bench
