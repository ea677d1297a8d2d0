#include "jobs/internal/FreeSpace.h"

#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/ZstdFrames.h"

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

// The most the compressed form can take, in the piece size its writer uses.
std::int64_t CompressedWorst(CompressedForm form, std::int64_t sourceSize)
{
    switch (form) {
    case CompressedForm::GzipMembers:
        return CompressedBound(sourceSize);
    case CompressedForm::ZstdFrames:
        return FramesBound(sourceSize);
    }
    return 0;  // not reached: every value is answered above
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
    std::int64_t most = 0;
    for (const FileFormat format : kFileFormats) {
        const FormatTraits& traits = TraitsOf(format);
        const std::int64_t compressed = CompressedWorst(traits.compressed, sourceSize);
        most = std::max(most, traits.headerSize + ProtectedSize(traits.protection, compressed));
    }
    return most;
}

bool Sparse(const SourceFile& file)
{
    struct stat st {};
    return ::fstat(file.Fd(), &st) == 0 && st.st_blocks * 512 < st.st_size;
}

std::optional<FileError> SpaceRefusal(std::optional<std::int64_t> needed, const Folder& folder, JobOutcome& look)
{
    if (!needed)
        return std::nullopt;
    const std::optional<std::uint64_t> free = FreeBytes(folder);
    if (!free || static_cast<std::uint64_t>(*needed) <= *free)
        return std::nullopt;
    look.spaceNeeded = static_cast<std::uint64_t>(*needed);
    look.spaceFree = *free;
    return FileError{JobStatus::NotEnoughSpace, folder.ShownPath(),
                     QStringLiteral("its file system has too little free space")};
}

}  // namespace coffrix
