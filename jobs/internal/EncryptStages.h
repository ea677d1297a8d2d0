// The stages that only encryption has: compressing the source into the
// scratch file, and checking the written .vlt against what was read.
#pragma once

#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/ZstdFrames.h"
#include "jobs/internal/MemberWriter.h"

#include <array>

#include <cstdint>
#include <optional>
#include <vector>

namespace coffrix {

// Compresses the source -- `source`, or standard input when that is null
// -- into the scratch file in `form`, piece by piece, in parallel: gzip
// members, the first of which carries `facts`, or the facts frame (with
// `facts` and the source's size, when it is known) and a zstd frame per
// piece. `members` gets each piece's size and CRC-32.
bool CompressSource(Job& job, const SourceFile* source, const StreamFacts& facts, CompressedForm form,
                    ScratchFile& scratch, std::vector<MemberRecord>& members);

// The archive of `folder` compressed into the scratch file as the facts
// frame (`facts`: CK = 1, the folder's time and the estimate) and a zstd
// frame per piece, the archive made as it is compressed. `members` gets
// each piece's size and CRC-32, `digest` the BLAKE2b of the whole archive.
// The progress counts the files read of `files`, the first walk's count.
class FolderSource;
using ArchiveDigest = std::array<std::uint8_t, 32>;
bool CompressFolder(Job& job, FolderSource& folder, const FrameFacts& facts, std::int64_t files, ScratchFile& scratch,
                    std::vector<MemberRecord>& members, ArchiveDigest& digest);

// Reads a written .vlt back, opens its header and decrypts and decodes it
// as decryption would, through its format's `steps` (FormatSteps.h). The
// file must hold `plainSize` bytes of compressed form, every member must
// decode to the very piece of the source it was made from, and the stream
// must give back `facts`; with `digest`, what it decodes to must have that
// BLAKE2b digest.
class FormatSteps;
bool CheckWritten(Job& job, const NewFile& written, FormatSteps& steps, std::int64_t plainSize,
                  const std::vector<MemberRecord>& members, const StreamFacts& facts,
                  const ArchiveDigest* digest = nullptr);

}  // namespace coffrix
