// The strong format's payload: the compressed form cut into chunks of
// 65536 bytes, sealed (or opened) on the workers, a few chunks to a task,
// and handed on in file order. Each chunk's nonce is its place, so the
// tasks need nothing from each other.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/PayloadTransform.h"

#include <cstdint>

namespace coffrix {

// Seals the `plainSize` bytes of compressed form that `read` gives from
// offset 0 and hands the sealed chunks to `sink` in order. Progress follows
// the chunks.
bool SealPayload(Job& job, const ReadFn& read, std::int64_t plainSize, const StrongKeys& keys,
                 const ChunkFn& sink);

// Opens the `sealedSize` bytes of sealed chunks that `read` gives from
// `offset` and hands the compressed form to `sink` in order. Progress
// follows the chunks. A payload no writer could have made, or a chunk that
// does not open, fails the job with `damaged`, naming `path`.
bool OpenPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t sealedSize,
                 const StrongKeys& keys, JobStatus damaged, const QByteArray& path, const ChunkFn& sink);

}  // namespace coffrix
