// Decryption's one long stage: the payload of an opened .vlt, decrypted and
// decoded straight into the restored file.
#pragma once

#include "jobs/internal/Job.h"

namespace coffrix {

// Decrypts the payload of `encrypted` (header checked, mask table built,
// generator seeded) and decodes the stream into `out`. Reading and
// decrypting, decoding, and writing each have threads of their own.
bool DecryptInto(Job& job, const SourceFile& encrypted, NewFile& out);

}  // namespace coffrix
