// Room for a job's output, looked at before the password is asked for: a
// job that cannot fit is refused while nothing has been written, rather
// than running out of space halfway through.
#pragma once

#include "jobs/JobOutcome.h"
#include "jobs/internal/SafeFiles.h"

#include <cstdint>
#include <optional>

namespace coffrix {

// The bytes an unprivileged writer may still put in `folder`'s file
// system, or what the folder's faults say; nothing when the system cannot
// tell.
std::optional<std::uint64_t> FreeBytes(const Folder& folder);

// The most a .vlt of a source of `sourceSize` bytes can take, whichever
// format it is written in: the compressed form at its worst, plus the
// format's header and what its protection adds to the payload.
std::int64_t VltBound(std::int64_t sourceSize);

// A source's .vlt is weighed only where its length bounds it: a file whose
// blocks on the disk hold less than its length has holes, which compress
// to almost nothing.
bool Sparse(const SourceFile& file);

// Whether an output of at most `needed` bytes fits in `folder`. The
// refusal otherwise (NotEnoughSpace, naming the folder), its figures in
// `look`. A size that cannot be known before the job (standard input, a
// sparse source, a .vlt that does not record its restored size) is not
// weighed, as the job's own writes still meet a full disk safely.
std::optional<FileError> SpaceRefusal(std::optional<std::int64_t> needed, const Folder& folder, JobOutcome& look);

}  // namespace coffrix
