#include "jobs/internal/EncryptStages.h"

#include "cipher/BlockTransform.h"
#include "cipher/SealedHeader.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/PayloadTransform.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

namespace coffrix {
namespace {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

}  // namespace

bool CompressSource(Job& job, const SourceFile& source, NewFile& scratch, std::vector<MemberRecord>& members)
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
        members.push_back({static_cast<std::int64_t>(piece->member.size()),
                           static_cast<std::uint32_t>(piece->source.size()), Crc32(piece->source)});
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
        work.Submit([piece = std::move(piece)]() mutable {
            CompressMember(piece.source, piece.member);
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

bool CheckWritten(Job& job, const NewFile& written, const std::vector<MemberRecord>& members)
{
    const auto checkFailed = [&](const char* reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, QString::fromLatin1(reason));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return written.ReadExactly(offset, into, error);
    };

    auto reader = std::make_unique<CipherState>(job.state);
    Bytes header(kHeaderSize);
    FileError error;
    if (!read(0, header, error))
        return job.Fail(error);
    if (!CheckHeader(*reader, ByteText(header.begin(), header.end())) || reader->Seed1 != job.state.Seed1
        || reader->Seed2 != job.state.Seed2)
        return checkFailed("its header did not open");

    // The members' boundaries are known from writing them, so they are
    // decoded in parallel, each checked against its source piece.
    struct Decoded {
        Bytes member;
        Bytes content;
        std::optional<std::size_t> size;
    };
    OrderedWork<Decoded> decodes(job);
    std::size_t submitted = 0, checked = 0;
    auto checkOldest = [&] {
        std::optional<Decoded> d = decodes.TakeOldest();
        if (!d)
            return false;
        const MemberRecord& expected = members[checked++];
        const bool same = d->size && *d->size == expected.contentSize
            && Crc32({d->content.data(), *d->size}) == expected.crc;
        job.buffers.Give(std::move(d->member));
        job.buffers.Give(std::move(d->content));
        return same || checkFailed("it did not decode to the source's bytes");
    };
    Bytes current;
    std::size_t filled = 0;
    const ChunkFn collect = [&](const Bytes& chunk) {
        std::span<const std::uint8_t> bytes = chunk;
        while (!bytes.empty()) {
            if (submitted == members.size())
                return checkFailed("it holds more than was written");
            const MemberRecord& record = members[submitted];
            if (filled == 0)
                current = job.buffers.Take(static_cast<std::size_t>(record.compressedSize));
            const std::size_t take = std::min(bytes.size(), current.size() - filled);
            std::memcpy(current.data() + filled, bytes.data(), take);
            filled += take;
            bytes = bytes.subspan(take);
            if (filled < current.size())
                continue;
            if (decodes.Full() && !checkOldest())
                return false;
            Decoded task{std::move(current), job.buffers.Take(std::max<std::size_t>(1, record.contentSize)), {}};
            decodes.Submit([d = std::move(task)]() mutable {
                d.size = DecodeMember(d.member, d.content.data(), d.content.size());
                return std::move(d);
            });
            ++submitted;
            filled = 0;
        }
        return true;
    };

    Random random;
    SeedPayload(*reader, random);
    if (!TransformPayload(job, read, kPayloadOffset, written.Size() - kPayloadOffset, *reader, random, false,
                          collect))
        return false;
    if (submitted != members.size())
        return checkFailed("it holds less than was written");
    while (!decodes.Empty())
        if (!checkOldest())
            return false;
    return true;
}

}  // namespace coffrix
