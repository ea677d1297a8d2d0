// A strong file's key: whether its cost may be spent now, and deriving it.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/JobOutcome.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/SafeFiles.h"

#include <optional>

namespace coffrix {

// Whether a key of `cost` may be derived now: no more than the reader
// allows (`most`; a new file's own cost is the writer's to choose), and
// no more memory than the system can give. The refusal otherwise, its
// figures in `outcome`.
std::optional<FileError> KeyCostRefusal(const StrongCost& cost, const StrongCost* most, const FileFaults* faults,
                                        JobOutcome& outcome);

// The strong format's keys, derived from the password and `header` while
// the progress window says so, once their cost is known to be affordable
// (within `most`, when given, and the memory there is); the password is
// spent at once, before the job reads its file. A stop request ends the
// job at once, however long Argon2id still runs (KeyDerivation.h).
bool DeriveKeys(Job& job, JobStage stage, const StrongHeader& header, const StrongCost* most);

}  // namespace coffrix
