/*
 * Encrypts or decrypts a payload in chunks of blocks. The job's thread reads each chunk and draws
 * one set of columns per block from the generator in file order, then submits the chunk to the
 * workers through OrderedWork. Finished chunks are taken oldest first and handed to the sink,
 * after which their buffer goes back to the job's pool and progress is reported.
 */
#include "jobs/internal/PayloadTransform.h"

#include "cipher/BlockTransform.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/JobThreads.h"

#include <algorithm>
#include <vector>

namespace coffrix {
namespace {

constexpr std::int64_t kChunkBlocks = 64;  // blocks handed to a worker at once

struct Chunk {
    Bytes bytes;
    std::vector<BlockColumns> columns;
    std::int64_t firstBlock = 0;
};

// Walks the chunk block by block with each block's length from BlockLength, so the offset into the
// chunk's bytes tracks each block's place in the payload.
void TransformChunk(Chunk& chunk, const PasswordKeys& keys, const MaskTables& masks, Transform way,
                    std::int64_t payloadSize)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunk.columns.size(); ++i) {
        const auto length = static_cast<std::size_t>(
            BlockLength(payloadSize, chunk.firstBlock + static_cast<std::int64_t>(i)));
        const std::span<std::uint8_t> block(chunk.bytes.data() + at, length);
        if (way == Transform::Encrypt)
            EncryptBlockWith(keys, masks, chunk.columns[i], block);
        else
            DecryptBlockWith(keys, masks, chunk.columns[i], block);
        at += length;
    }
}

}  // namespace

bool TransformPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t size,
                      const PasswordKeys& keys, const MaskTables& masks, Random& random, Transform way,
                      const ChunkFn& sink)
{
    OrderedWork<Chunk> work(job);
    const std::int64_t blocks = BlockCount(size);
    const std::int64_t fullBlocks = size / kBlockSize;
    // Sinks one finished chunk and reports the blocks through its end as done, capped at the count
    // of whole blocks.
    auto sinkOldest = [&] {
        std::optional<Chunk> chunk = work.TakeOldest();
        if (!chunk)
            return false;
        const std::int64_t done = chunk->firstBlock + static_cast<std::int64_t>(chunk->columns.size());
        if (!sink(chunk->bytes))
            return false;
        job.buffers.Give(std::move(chunk->bytes));
        job.progress.Blocks(std::min(done, fullBlocks), blocks);
        return true;
    };

    FileError error;
    for (std::int64_t first = 0; first < blocks; first += kChunkBlocks) {
        if (job.Halted())
            return false;
        const std::int64_t end = std::min(blocks, first + kChunkBlocks);
        const std::int64_t startByte = first * kBlockSize;
        // The last chunk is cut at size: for a payload of 70 whole blocks, the second chunk starts
        // at byte 64*kBlockSize and ends at 70*kBlockSize rather than 128*kBlockSize.
        const std::int64_t endByte = std::min(size, end * kBlockSize);
        Chunk chunk{job.buffers.Take(static_cast<std::size_t>(endByte - startByte)), {}, first};
        if (!read(offset + startByte, chunk.bytes, error))
            return job.Fail(error);
        // The generator's order is the file's order: draw here, never in a task.
        for (std::int64_t b = first; b < end; ++b)
            chunk.columns.push_back(DrawBlockColumns(random));

        // When work reports Full, the oldest chunk is sunk before another is submitted, which
        // bounds the buffers held at once.
        if (work.Full() && !sinkOldest())
            return false;
        work.Submit([chunk = std::move(chunk), &keys, &masks, way, size]() mutable {
            TransformChunk(chunk, keys, masks, way, size);
            return std::move(chunk);
        });
    }
    // Once every chunk is submitted, the rest are sunk in order; any sink failure stops the
    // transform.
    while (!work.Empty())
        if (!sinkOldest())
            return false;
    return true;
}

}  // namespace coffrix
