/*
 * Decides whether a strong key's cost may be spent, first against the reader's limit and then
 * against the memory free now, recording the refusal's figures in the outcome. DeriveKeys turns a
 * refusal into the job's failure before its stage starts or any derivation begins.
 */
#include "jobs/internal/KeyCost.h"

#include "jobs/internal/KeyDerivation.h"
#include "jobs/internal/MemoryRoom.h"

namespace coffrix {
namespace {

// The bytes of memory the system can give now, or what a test says it can.
std::optional<std::uint64_t> Room(const FileFaults* faults)
{
    // A test's memoryRoom of zero or more replaces the system's figure; a negative one leaves it
    // to MemoryRoom.
    if (faults && faults->Seams().memoryRoom >= 0)
        return static_cast<std::uint64_t>(faults->Seams().memoryRoom);
    return MemoryRoom();
}

}  // namespace

std::optional<FileError> KeyCostRefusal(const StrongCost& cost, const StrongCost* most, const FileFaults* faults,
                                        JobOutcome& outcome)
{
    // The cost is recorded even when nothing is refused; either limit above the reader's is enough
    // to refuse.
    outcome.cost = cost;
    if (most && (cost.opslimit > most->opslimit || cost.memlimit > most->memlimit)) {
        outcome.allowedCost = *most;
        return FileError{JobStatus::CostTooHigh, outcome.chosen,
                         QStringLiteral("its key would cost more to derive than this reader allows")};
    }
    const std::optional<std::uint64_t> room = Room(faults);
    // An unknown room never refuses; only a memlimit above a known figure does, e.g. 1 GiB asked
    // with 512 MiB free.
    if (room && cost.memlimit > *room) {
        outcome.memoryRoom = *room;
        return FileError{JobStatus::NotEnoughMemory, outcome.chosen,
                         QStringLiteral("its key needs more memory than the system can give now")};
    }
    return std::nullopt;
}

bool DeriveKeys(Job& job, JobStage stage, const StrongHeader& header, const StrongCost* most)
{
    if (const std::optional<FileError> refusal = KeyCostRefusal(header.cost, most, &job.files, job.outcome))
        return job.Fail(*refusal);
    job.progress.Stage(stage);
    // Keys derived just as the job halts still count as a failure here, so no stage runs on a
    // halted job.
    return DeriveKeysAside(job, header, job.strongKeys) && !job.Halted();
}

}  // namespace coffrix
