// Decryption of a .vlt that holds a folder: the facts looked at before
// anything is written, then the archive restored into a private scratch
// folder beside the .vlt, read back, and only then named.
#pragma once

#include "jobs/ZstdFrames.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/Job.h"

#include <cstdint>
#include <optional>

namespace coffrix {

struct PlanState;

// The facts frame at the start of a strong version 2 payload of
// `sealedSize` bytes that `read` gives from kStrongPayloadOffset: its first
// chunk opened and let go. Nothing when it does not open or holds no
// facts, and the decryption that follows then fails as it should; nothing,
// and the job failed, when it cannot be read.
std::optional<FrameFacts> PeekFacts(Job& job, const ReadFn& read, std::int64_t sealedSize, const StrongKeys& keys);

// Restores the folder archive that `source` gives (`plainSize` bytes of
// compressed form; `facts` as PeekFacts read them) to the plan's output:
//
// - the output's folder must have room for the archive's estimated length;
// - the archive is restored into ".NAME.XXXXXX" beside the output (mode
//   0700, a fresh name, never one that exists), every file read back;
// - the scratch folder is then renamed to NAME, never over anything that
//   holds that name, the folder flushed, and the .vlt removed if it is
//   still the very file read.
//
// Any failure, a stop included, removes the scratch folder and keeps the
// .vlt.
bool DecryptFolder(Job& job, PlanState& plan, const PlainSource& source, std::int64_t plainSize,
                   const FrameFacts& facts);

}  // namespace coffrix
