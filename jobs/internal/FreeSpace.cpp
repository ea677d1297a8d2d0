#include "jobs/internal/FreeSpace.h"

#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace coffrix {
namespace {

// What a .vlt's payload takes for a compressed form of `compressed` bytes.
std::int64_t ProtectedSize(PayloadProtection protection, std::int64_t compressed)
{
    switch (protection) {
    case PayloadProtection::SealedChunks:
        return SealedSize(compressed);
    case PayloadProtection::BlockTransform:
        return compressed;
    }
    return compressed;
}

// The size the decrypted file will have, where the .vlt tells it before
// its payload is opened. No format records it yet; once one does (a fact
// beside the header), this is where the look reads it, and decryption is
// checked for room as encryption is.
std::optional<std::int64_t> RestoredSize(const PlanState&)
{
    return std::nullopt;
}

// A file whose blocks on the disk hold less than its length has holes,
// which compress to almost nothing: its length says nothing of its .vlt.
bool Sparse(const SourceFile& file)
{
    struct stat st {};
    return ::fstat(file.Fd(), &st) == 0 && st.st_blocks * 512 < st.st_size;
}

}  // namespace

std::optional<std::uint64_t> FreeBytes(const Folder& folder)
{
    if (folder.Faults() && folder.Faults()->Seams().freeSpace >= 0)
        return static_cast<std::uint64_t>(folder.Faults()->Seams().freeSpace);
    struct statvfs fs {};
    if (::fstatvfs(folder.Fd(), &fs) != 0)
        return std::nullopt;
    // f_bavail, not f_bfree: the blocks kept for root are not ours to use.
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::int64_t VltBound(std::int64_t sourceSize)
{
    const std::int64_t compressed = CompressedBound(sourceSize);
    std::int64_t most = 0;
    for (const FileFormat format : kFileFormats) {
        const FormatTraits& traits = TraitsOf(format);
        most = std::max(most, traits.headerSize + ProtectedSize(traits.protection, compressed));
    }
    return most;
}

// While the .vlt is written, the scratch file of its compressed form is
// there too. Counting it would refuse most files that compress well, so
// only the .vlt is counted; a job that runs out of space all the same
// stops with everything as it was (DiskFull).
std::optional<FileError> SpaceRefusal(PlanState& plan)
{
    if (plan.WritesStream())
        return std::nullopt;
    std::optional<std::int64_t> needed;
    if (plan.mode == JobMode::Encrypt) {
        if (!plan.ReadsStream() && !Sparse(plan.chosen))
            needed = VltBound(plan.chosen.Size());
    } else {
        needed = RestoredSize(plan);
    }
    if (!needed)
        return std::nullopt;
    const std::optional<std::uint64_t> free = FreeBytes(plan.OutFolder());
    if (!free || static_cast<std::uint64_t>(*needed) <= *free)
        return std::nullopt;
    plan.look.spaceNeeded = static_cast<std::uint64_t>(*needed);
    plan.look.spaceFree = *free;
    return FileError{JobStatus::NotEnoughSpace, plan.OutFolder().ShownPath(),
                     QStringLiteral("its file system has too little free space")};
}

}  // namespace coffrix
