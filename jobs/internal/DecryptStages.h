// Decryption's one long stage: the payload of an opened .vlt, decrypted and
// decoded straight into the restored file. Encryption's check decodes the
// new .vlt the same way.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/MemberWriter.h"
#include "jobs/internal/PayloadTransform.h"

#include <cstdint>
#include <optional>

namespace coffrix {

// Restore: what is left to decode once the last block is decrypted shows as
// the Decompressing stage, and a stream that does not decode is a damaged
// file. Check: the stage stays, and such a stream fails the check.
enum class Decoding { Restore, Check };

// Decrypts the `size` payload bytes that `read` gives from kPayloadOffset
// (with the mask tables built and `random` ready for the first block) and decodes the
// stream, handing each member's content in order to `take` on a thread of
// its own. Reading and decrypting, decoding, and taking overlap; members
// whose headers give their sizes are decoded in parallel. `time` gets the
// source's time the stream carries, if any.
bool DecodePayload(Job& job, const ReadFn& read, std::int64_t size, const PasswordKeys& keys,
                   const MaskTables& masks, Random& random, MemberFn take, Decoding role,
                   std::optional<MemberTime>& time);

// Decrypts the payload of `encrypted` (header checked, mask table built,
// generator seeded) and decodes the stream into `out`.
bool DecryptInto(Job& job, const SourceFile& encrypted, NewFile& out, std::optional<MemberTime>& time);

}  // namespace coffrix
