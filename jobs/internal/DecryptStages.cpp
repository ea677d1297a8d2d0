#include "jobs/internal/DecryptStages.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/FrameDecoder.h"
#include "jobs/internal/StreamDecoder.h"
#include "jobs/internal/StrongPayload.h"

#include "jobs/internal/FileCalls.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

namespace coffrix {
namespace {

JobStatus DamagedStatus(Decoding role)
{
    return role == Decoding::Check ? JobStatus::CheckFailed : JobStatus::Damaged;
}

const QByteArray& DamagedPath(const Job& job, Decoding role)
{
    return role == Decoding::Check ? job.outcome.output : job.outcome.chosen;
}

}  // namespace

PlainSource ClassicPlain(Job& job, const ReadFn& read, std::int64_t size, const PasswordKeys& keys,
                         const MaskTables& masks, Random& random)
{
    return [&job, read, size, &keys, &masks, &random](const ChunkFn& sink) {
        return TransformPayload(job, read, kPayloadOffset, size, keys, masks, random, Transform::Decrypt, sink);
    };
}

PlainSource StrongPlain(Job& job, const ReadFn& read, std::int64_t size, const StrongKeys& keys, Decoding role)
{
    return [&job, read, size, &keys, role](const ChunkFn& sink) {
        return OpenPayload(job, read, kStrongPayloadOffset, size, keys, DamagedStatus(role), DamagedPath(job, role),
                           sink);
    };
}

namespace {

// DecodePayload with the decoder of the compressed form: StreamDecoder or
// FrameDecoder, which take and give alike.
template <class Decoder>
std::optional<StreamFacts> DecodeWith(Job& job, const PlainSource& source, std::int64_t plainSize, MemberFn take,
                                      Decoding role)
{
    const bool restore = role == Decoding::Restore;
    // Two buffers beyond the members in flight keep the writer busy.
    MemberWriter writer(job, std::move(take), job.depth + 2);
    Decoder decoder(job, writer, DamagedStatus(role), DamagedPath(job, role));
    // The chunk's buffer goes to the decoder, and one it is done with comes
    // back in its place to be reused: fresh buffers cost page faults.
    const ChunkFn feed = [&](Bytes& chunk) {
        job.FaultPoint(FaultSite::JobThread);
        std::optional<Bytes> spent = decoder.TakeSpent();
        if (!decoder.Push(std::move(chunk)))
            return false;
        if (spent)
            chunk = std::move(*spent);
        return true;
    };
    // A failure thrown on this thread is recorded here, while the decoder
    // still runs: torn down first, it would take the end of its input for
    // the end of the stream and call the file damaged.
    try {
        if (!source(feed))
            return std::nullopt;
        decoder.Close();
        if (restore)
            job.progress.Stage(JobStage::Decompressing);
        while (!writer.WaitWritten(std::chrono::milliseconds(50))) {
            if (job.Halted())
                return std::nullopt;
            if (restore)
                job.progress.Fraction(decoder.Consumed(), plainSize);
        }
        if (restore)
            job.progress.Set(100);
        const StreamFacts facts = decoder.Finish();
        // A stop asked for at the very end spares the flush that would follow.
        if (job.Halted())
            return std::nullopt;
        return facts;
    } catch (...) {
        job.FailWith(std::current_exception());
        return std::nullopt;
    }
}

}  // namespace

std::optional<StreamFacts> DecodePayload(Job& job, const PlainSource& source, CompressedForm form,
                                         std::int64_t plainSize, MemberFn take, Decoding role)
{
    switch (form) {
    case CompressedForm::GzipMembers:
        return DecodeWith<StreamDecoder>(job, source, plainSize, std::move(take), role);
    case CompressedForm::ZstdFrames:
        return DecodeWith<FrameDecoder>(job, source, plainSize, std::move(take), role);
    }
    return std::nullopt;  // not reached: every value is answered above
}

std::optional<StreamFacts> DecryptInto(Job& job, const PlainSource& source, CompressedForm form,
                                       std::int64_t plainSize, NewFile& out, ReadBack& readBack)
{
    // The writer's thread alone touches `out` and `error` until every
    // member is written; the read-back reads the file through a descriptor
    // of its own and learns of each member only from Written.
    FileError error;
    const MemberFn write = [&](std::span<const std::uint8_t> content, std::uint32_t crc) {
        if (!out.Append(content, error))
            return job.Fail(error);
        readBack.Written({static_cast<std::uint32_t>(content.size()), crc}, out.Size(), out.Stored());
        return true;
    };
    return DecodePayload(job, source, form, plainSize, write, Decoding::Restore);
}

bool Authenticate(Job& job, const ReadFn& read, std::int64_t size, const StrongKeys& keys)
{
    const ChunkFn wipe = [](Bytes& opened) {
        sodium_memzero(opened.data(), opened.size());
        return true;
    };
    return OpenPayload(job, read, kStrongPayloadOffset, size, keys, JobStatus::Damaged, job.outcome.chosen, wipe);
}

// All of `bytes` written to the stream `fd`, as far as the reader takes them.
bool WriteToStream(Job& job, int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (job.Halted())
            return false;
        const ssize_t n = FileCall(&job.files, [&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (n <= 0)
            return job.Fail(ErrnoError(JobStatus::WriteFailed, job.outcome.output, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<StreamFacts> DecryptToStream(Job& job, const PlainSource& source, CompressedForm form,
                                           std::int64_t plainSize, int fd)
{
    // The writer's thread alone writes to the stream.
    const MemberFn write = [&](std::span<const std::uint8_t> content, std::uint32_t) {
        return WriteToStream(job, fd, content);
    };
    return DecodePayload(job, source, form, plainSize, write, Decoding::Restore);
}

}  // namespace coffrix
