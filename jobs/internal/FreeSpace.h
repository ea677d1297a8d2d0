// Room for a job's output, looked at before the password is asked for: a
// job that cannot fit is refused while nothing has been written, rather
// than running out of space halfway through.
#pragma once

#include "jobs/internal/PlanState.h"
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

// Whether the output of `plan`'s job fits in its folder. The refusal
// otherwise (NotEnoughSpace, naming the folder), its figures in the plan's
// look. A size that cannot be known before the job (standard input, a
// sparse source, a .vlt that does not record its restored size) lets the
// job go on, as the job's own writes still meet a full disk safely.
std::optional<FileError> SpaceRefusal(PlanState& plan);

}  // namespace coffrix
