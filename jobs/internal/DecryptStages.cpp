#include "jobs/internal/DecryptStages.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/MemberWriter.h"
#include "jobs/internal/PayloadTransform.h"
#include "jobs/internal/StreamDecoder.h"

#include <chrono>

namespace coffrix {

bool DecryptInto(Job& job, const SourceFile& encrypted, NewFile& out)
{
    const std::int64_t payload = encrypted.Size() - kPayloadOffset;
    MemberWriter writer(job, out);
    StreamDecoder decoder(job, writer);
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return encrypted.ReadExactly(offset, into, error);
    };
    const ChunkFn feed = [&](Bytes& chunk) { return decoder.Push(std::move(chunk)); };

    if (!TransformPayload(job, read, kPayloadOffset, payload, job.state, job.random, false, feed))
        return false;
    decoder.Close();
    // What is left to decode once the last block is decrypted shows as its
    // own stage.
    job.progress.Stage(JobStage::Decompressing);
    while (!writer.WaitWritten(std::chrono::milliseconds(50))) {
        if (job.Halted())
            return false;
        job.progress.Fraction(decoder.Consumed(), payload);
    }
    job.progress.Set(100);
    return true;
}

}  // namespace coffrix
