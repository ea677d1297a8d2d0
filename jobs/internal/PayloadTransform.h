// The payload's blocks through the block transform, in parallel: the
// columns of every block are drawn on the job's thread in file order, and
// chunks of blocks are transformed on the workers.
#pragma once

#include "jobs/internal/Job.h"

#include <cstdint>
#include <functional>
#include <span>

namespace coffrix {

using ReadFn = std::function<bool(std::int64_t offset, std::span<std::uint8_t> into, FileError&)>;
// Takes the next transformed chunk, in order; it may keep the bytes (move
// them out) or only read them. False stops the transform: it must then
// have failed the job.
using ChunkFn = std::function<bool(Bytes& chunk)>;

enum class Transform { Encrypt, Decrypt };

// Transforms a payload of `size` bytes read through `read` from `offset`
// and hands the results to `sink` in order. Progress follows the blocks.
bool TransformPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t size,
                      const PasswordKeys& keys, const MaskTables& masks, Random& random, Transform way,
                      const ChunkFn& sink);

}  // namespace coffrix
