// The stages that only encryption has: compressing the source into the
// scratch file, and checking the written .vlt against what was read.
#pragma once

#include "jobs/internal/Job.h"

#include <cstdint>
#include <vector>

namespace coffrix {

// One member as written: where it lies in the compressed stream and what it
// must decode to.
struct MemberRecord {
    std::int64_t compressedSize = 0;
    std::uint32_t contentSize = 0;
    std::uint32_t crc = 0;  // CRC-32 of the source piece, taken as it was read
};

// Compresses the source into the scratch file, piece by piece, in parallel.
bool CompressSource(Job& job, const SourceFile& source, NewFile& scratch, std::vector<MemberRecord>& members);

// Reads a written .vlt back, opens its header and decrypts and decodes it
// with a copy of the keys and a generator of its own; every member must
// decode to the very piece of the source it was made from.
bool CheckWritten(Job& job, const NewFile& written, const std::vector<MemberRecord>& members);

}  // namespace coffrix
