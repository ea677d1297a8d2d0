#include "jobs/internal/DecryptStages.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/StreamDecoder.h"
#include "jobs/internal/StrongPayload.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>

namespace coffrix {
namespace {

// Reading back in large blocks keeps the device streaming.
constexpr std::size_t kReadBackBlock = std::size_t{4} << 20;

JobStatus DamagedStatus(Decoding role)
{
    return role == Decoding::Restore ? JobStatus::Damaged : JobStatus::CheckFailed;
}

const QByteArray& DamagedPath(const Job& job, Decoding role)
{
    return role == Decoding::Restore ? job.outcome.chosen : job.outcome.output;
}

}  // namespace

PlainSource ClassicPlain(Job& job, const ReadFn& read, std::int64_t size, const PasswordKeys& keys,
                         const MaskTables& masks, Random& random)
{
    return [&job, read, size, &keys, &masks, &random](const ChunkFn& sink) {
        return TransformPayload(job, read, kPayloadOffset, size, keys, masks, random, false, sink);
    };
}

PlainSource StrongPlain(Job& job, const ReadFn& read, std::int64_t size, const StrongKeys& keys, Decoding role)
{
    return [&job, read, size, &keys, role](const ChunkFn& sink) {
        return OpenPayload(job, read, kStrongPayloadOffset, size, keys, DamagedStatus(role), DamagedPath(job, role),
                           sink);
    };
}

bool DecodePayload(Job& job, const PlainSource& source, std::int64_t plainSize, MemberFn take, Decoding role,
                   std::optional<MemberTime>& time)
{
    const bool restore = role == Decoding::Restore;
    // Two buffers beyond the members in flight keep the writer busy.
    MemberWriter writer(job, std::move(take), job.depth + 2);
    StreamDecoder decoder(job, writer, DamagedStatus(role), DamagedPath(job, role));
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
    if (!source(feed))
        return false;
    decoder.Close();
    if (restore)
        job.progress.Stage(JobStage::Decompressing);
    while (!writer.WaitWritten(std::chrono::milliseconds(50))) {
        if (job.Halted())
            return false;
        if (restore)
            job.progress.Fraction(decoder.Consumed(), plainSize);
    }
    if (restore)
        job.progress.Set(100);
    time = decoder.Finish();
    // A stop asked for at the very end spares the flush that would follow.
    return !job.Halted();
}

bool DecryptInto(Job& job, const PlainSource& source, std::int64_t plainSize, NewFile& out,
                 std::vector<MemberRecord>& members, std::optional<MemberTime>& time)
{
    // The writer's thread alone touches `out`, `members` and `error` until
    // every member is written.
    FileError error;
    const MemberFn write = [&](std::span<const std::uint8_t> content, std::uint32_t crc) {
        members.push_back({static_cast<std::uint32_t>(content.size()), crc});
        return out.Append(content, error) || job.Fail(error);
    };
    return DecodePayload(job, source, plainSize, write, Decoding::Restore, time);
}

bool CheckRestored(Job& job, const NewFile& restored, const std::vector<MemberRecord>& members)
{
    job.progress.Stage(JobStage::Checking);
    const auto checkFailed = [&](const char* reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, QString::fromLatin1(reason));
    };
    std::int64_t expected = 0;
    for (const MemberRecord& m : members)
        expected += m.contentSize;
    const std::int64_t total = restored.Size();
    if (total != expected)
        return checkFailed("it is not as long as what was decoded");

    // The members' contents lie one after another; each CRC-32 runs over
    // whatever reads it spans.
    Bytes block = job.buffers.Take(kReadBackBlock);
    std::size_t member = 0;
    std::uint32_t left = members.empty() ? 0 : members[0].contentSize;
    std::uint32_t crc = 0;
    const auto closeEmpty = [&] {
        while (member < members.size() && left == 0) {
            if (crc != members[member].crc)
                return false;
            crc = 0;
            if (++member < members.size())
                left = members[member].contentSize;
        }
        return true;
    };
    if (!closeEmpty())
        return checkFailed("it did not read back as what was decoded");
    FileError error;
    for (std::int64_t offset = 0; offset < total;) {
        if (job.Halted())
            return false;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, kReadBackBlock));
        const std::span<std::uint8_t> bytes(block.data(), want);
        if (!restored.ReadExactly(offset, bytes, error))
            return job.Fail(error);
        std::size_t at = 0;
        while (at < want) {
            const std::size_t take = std::min<std::size_t>(want - at, left);
            if (take == 0)
                return checkFailed("it holds more than was decoded");
            crc = libdeflate_crc32(crc, bytes.data() + at, take);
            at += take;
            left -= static_cast<std::uint32_t>(take);
            if (!closeEmpty())
                return checkFailed("it did not read back as what was decoded");
        }
        offset += static_cast<std::int64_t>(want);
        job.progress.Fraction(offset, total);
    }
    job.buffers.Give(std::move(block));
    return member == members.size() || checkFailed("it holds less than was decoded");
}

}  // namespace coffrix
