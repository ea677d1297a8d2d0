// Decryption's one long stage: the payload of an opened .vlt, decrypted and
// decoded straight into the restored file. Encryption's check decodes the
// new .vlt the same way.
#pragma once

#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/MemberWriter.h"
#include "jobs/internal/PayloadTransform.h"
#include "jobs/internal/ReadBack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace coffrix {

// Restore: what is left to decode once the last block is decrypted shows as
// the Decompressing stage, and a stream that does not decode is a damaged
// file. Check: the stage stays, and such a stream fails the check. Verify:
// the stage stays, and such a stream is a damaged file.
enum class Decoding { Restore, Check, Verify };

// Hands a payload's compressed form, decrypted, to `sink` in order: the
// classic block transform or the strong chunks, whichever the file holds.
using PlainSource = std::function<bool(const ChunkFn& sink)>;

// The payload of a .vlt that `read` gives, as its compressed form: a
// classic payload of `size` bytes from kPayloadOffset (mask tables built,
// `random` ready for the first block), or a strong one of `size` sealed
// bytes from kStrongPayloadOffset.
PlainSource ClassicPlain(Job& job, const ReadFn& read, std::int64_t size, const PasswordKeys& keys,
                         const MaskTables& masks, Random& random);
PlainSource StrongPlain(Job& job, const ReadFn& read, std::int64_t size, const StrongKeys& keys, Decoding role);

// Decodes the compressed form (`form`) that `source` gives, `plainSize`
// bytes in all, handing each member's or frame's content in order to
// `take` on a thread of its own. Decrypting, decoding, and taking overlap;
// members whose headers give their sizes, and every frame, are decoded in
// parallel. Gives what the stream tells about its source; nothing when the
// job failed or was stopped.
std::optional<StreamFacts> DecodePayload(Job& job, const PlainSource& source, CompressedForm form,
                                         std::int64_t plainSize, MemberFn take, Decoding role);

// Decodes the compressed form that `source` gives into `out`, telling
// `readBack` of each member or frame written.
std::optional<StreamFacts> DecryptInto(Job& job, const PlainSource& source, CompressedForm form,
                                       std::int64_t plainSize, NewFile& out, ReadBack& readBack);

// Opens every chunk of a strong payload of `size` sealed bytes that `read`
// gives, each where it lies, and lets the bytes go, wiped: true when all of
// them open. A chunk that does not fails the job as damaged. Progress
// follows the chunks.
bool Authenticate(Job& job, const ReadFn& read, std::int64_t size, const StrongKeys& keys);

// All of `bytes` written to the stream `fd`, as far as the reader takes
// them; a failure fails the job, naming its output.
bool WriteToStream(Job& job, int fd, std::span<const std::uint8_t> bytes);

// The same into the stream `fd` (standard output), which is written as it
// comes and never read back.
std::optional<StreamFacts> DecryptToStream(Job& job, const PlainSource& source, CompressedForm form,
                                           std::int64_t plainSize, int fd);

}  // namespace coffrix
