#include "jobs/internal/DecryptStages.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/StreamDecoder.h"

#include <chrono>

namespace coffrix {

bool DecodePayload(Job& job, const ReadFn& read, std::int64_t size, const PasswordKeys& keys,
                   const MaskTables& masks, Random& random, MemberFn take, Decoding role,
                   std::optional<MemberTime>& time)
{
    const bool restore = role == Decoding::Restore;
    // Two buffers beyond the members in flight keep the writer busy.
    MemberWriter writer(job, std::move(take), job.depth + 2);
    StreamDecoder decoder(job, writer, restore ? JobStatus::Damaged : JobStatus::CheckFailed,
                          restore ? job.outcome.chosen : job.outcome.output);
    // The chunk's buffer goes to the decoder, and one it is done with comes
    // back in its place to be reused: fresh buffers cost page faults.
    const ChunkFn feed = [&](Bytes& chunk) {
        std::optional<Bytes> spent = decoder.TakeSpent();
        if (!decoder.Push(std::move(chunk)))
            return false;
        if (spent)
            chunk = std::move(*spent);
        return true;
    };
    if (!TransformPayload(job, read, kPayloadOffset, size, keys, masks, random, false, feed))
        return false;
    decoder.Close();
    if (restore)
        job.progress.Stage(JobStage::Decompressing);
    while (!writer.WaitWritten(std::chrono::milliseconds(50))) {
        if (job.Halted())
            return false;
        if (restore)
            job.progress.Fraction(decoder.Consumed(), size);
    }
    if (restore)
        job.progress.Set(100);
    time = decoder.Finish();
    // A stop asked for at the very end spares the flush that would follow.
    return !job.Halted();
}

bool DecryptInto(Job& job, const SourceFile& encrypted, NewFile& out, std::optional<MemberTime>& time)
{
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return encrypted.ReadExactly(offset, into, error);
    };
    // The writer's thread alone touches `out` and `error` until every
    // member is written.
    FileError error;
    const MemberFn write = [&](std::span<const std::uint8_t> content, std::uint32_t) {
        return out.Append(content, error) || job.Fail(error);
    };
    return DecodePayload(job, read, encrypted.Size() - kPayloadOffset, job.keys, *job.masks, job.random, write,
                         Decoding::Restore, time);
}

}  // namespace coffrix
