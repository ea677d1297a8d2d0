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
#include "jobs/JobPlan.h"

#include <QByteArray>

namespace coffrix {

// Compresses the file `plan` chose (or the stream it names), encrypts it
// and writes its output -- FILE.vlt beside it unless the plan says
// otherwise -- in the strong format (options.format), with a key derived
// from the password and a fresh salt; or in the classic format, under the
// password's keys and the job's `seeds` with `random`. The chosen file is
// deleted only after the new file has been flushed, read back from the
// device and found to decode to exactly the bytes that were read, and only
// if it is still the very file that was read. The job spends `password`
// (JobPassword.h). A refused plan ends the job with its refusal, and a
// plan made for a decryption with InternalError, nothing done.
JobOutcome EncryptFile(JobPlan& plan, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

// Opens the .vlt `plan` chose, in whatever format it is, with `password`,
// decrypts and decompresses it to its output -- its restored name (see
// RestoredName) unless the plan says otherwise -- and, once that file is
// complete on disk and read back from it, deletes the .vlt if it is still
// the file that was read. A wrong password is told from the header before
// any file is created, and so is a password that holds no form for the
// file's format (the plan's look tells the format). A plan made for an
// encryption ends the job with InternalError, nothing done.
JobOutcome DecryptFile(JobPlan& plan, JobPassword& password, Random& random, const ProgressFn& progress = {},
                       const JobOptions& options = {});

// The same on a plan the job makes itself for `path`, beside it.
JobOutcome EncryptFile(const QByteArray& path, JobPassword& password, const JobSeeds& seeds, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});
JobOutcome DecryptFile(const QByteArray& path, JobPassword& password, Random& random,
                       const ProgressFn& progress = {}, const JobOptions& options = {});

// The stage a job begins with, for a progress window shown before its
// first report.
JobStage FirstStage(JobMode mode, FileFormat format);

}  // namespace coffrix
