#include "jobs/internal/EncryptStages.h"

#include "cipher/BlockTransform.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/PayloadTransform.h"

#include <libdeflate.h>

#include <memory>

namespace coffrix {
namespace {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace

bool CompressSource(Job& job, const SourceFile& source, const MemberTime& time, NewFile& scratch,
                    std::vector<MemberRecord>& members)
{
    struct Piece {
        Bytes source;
        Bytes member;
    };
    OrderedWork<Piece> work(job);
    FileError error;
    auto writeOldest = [&] {
        std::optional<Piece> piece = work.TakeOldest();
        if (!piece)
            return false;
        members.push_back({static_cast<std::uint32_t>(piece->source.size()), Crc32(piece->source)});
        if (!scratch.Append(piece->member, error))
            return job.Fail(error);
        job.buffers.Give(std::move(piece->source));
        job.buffers.Give(std::move(piece->member));
        return true;
    };

    // An empty source still makes one (empty) member.
    const std::int64_t total = source.Size();
    std::int64_t offset = 0;
    do {
        if (job.Halted())
            return false;
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(job.pieceSize), total - offset));
        Piece piece{job.buffers.Take(want), job.buffers.Take(0)};
        if (!source.ReadExactly(offset, piece.source, error))
            return job.Fail(error);
        if (work.Full() && !writeOldest())
            return false;
        std::optional<MemberTime> first;
        if (offset == 0)
            first = time;
        work.Submit([piece = std::move(piece), first]() mutable {
            CompressMember(piece.source, piece.member, first);
            return std::move(piece);
        });
        offset += static_cast<std::int64_t>(want);
        job.progress.Fraction(offset, total);
    } while (offset < total);

    while (!work.Empty())
        if (!writeOldest())
            return false;
    return true;
}

bool CheckWritten(Job& job, const NewFile& written, const std::vector<MemberRecord>& members,
                  const MemberTime& time)
{
    const auto checkFailed = [&](const char* reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, QString::fromLatin1(reason));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return written.ReadExactly(offset, into, error);
    };

    // Read as a reader would: the seeds from the header, the mask tables
    // built anew from them, a generator of its own.
    Bytes header(kHeaderSize);
    FileError error;
    if (!read(0, header, error))
        return job.Fail(error);
    JobSeeds seeds;
    if (!CheckHeader(job.keys, ByteText(header.begin(), header.end()), seeds) || seeds.Seed1 != job.seeds.Seed1
        || seeds.Seed2 != job.seeds.Seed2)
        return checkFailed("its header did not open");
    Random random;
    auto masks = std::make_unique<MaskTables>();
    BuildMaskTable(job.keys, seeds, *masks, random);

    // Each member against the piece it was made from, on the decoder's
    // writer thread; `checked` is the job thread's again once all are.
    std::size_t checked = 0;
    const MemberFn compare = [&](std::span<const std::uint8_t> content, std::uint32_t crc) {
        if (checked == members.size())
            return checkFailed("it holds more than was written");
        const MemberRecord& expected = members[checked++];
        return (content.size() == expected.contentSize && crc == expected.crc)
            || checkFailed("it did not decode to the source's bytes");
    };
    SeedPayload(job.keys, seeds, random);
    std::optional<MemberTime> readTime;
    if (!DecodePayload(job, read, written.Size() - kPayloadOffset, job.keys, *masks, random, compare,
                       Decoding::Check, readTime))
        return false;
    if (checked != members.size())
        return checkFailed("it holds less than was written");
    if (readTime != time)
        return checkFailed("it did not give back the source's time");
    return true;
}

}  // namespace coffrix
