// The steps of the file jobs that move a file's bytes: compressing the
// source, transforming the payload block by block, checking a written file,
// and decrypting a payload straight into its restored file.
#pragma once

#include "jobs/JobContext.h"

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
bool CompressSource(Job& job, const ReadFile& source, WriteFile& scratch, std::vector<MemberRecord>& members);

// Transforms a payload of `size` bytes read through `read` from `offset`:
// the columns of every block are drawn here, in file order, and chunks of
// blocks are transformed on the pool; `sink` takes the results in order.
// Progress follows the blocks.
bool TransformPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t size,
                      const CipherState& state, Random& random, bool encrypt, const ChunkFn& sink);

// Reads a written .vlt back, opens its header and decrypts and decodes it
// with a copy of the keys and a generator of its own; every member must
// decode to the very piece of the source it was made from.
bool CheckWritten(Job& job, const WriteFile& written, const std::vector<MemberRecord>& members);

// Decrypts the payload of an opened .vlt (mask table built) and decodes the
// stream as it comes into `out`; reading and decrypting, decoding, and
// writing each have threads of their own and overlap.
bool DecryptInto(Job& job, const ReadFile& encrypted, WriteFile& out);

}  // namespace coffrix
