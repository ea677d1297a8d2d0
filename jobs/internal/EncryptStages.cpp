/*
 * Compresses a job's source (a file, standard input, or a folder's archive) into gzip members or
 * zstd frames appended in source order to a scratch file, and checks a written .vlt by decoding it
 * back. Pieces are read on the job thread and compressed in parallel through OrderedWork; whenever
 * the queue is full the oldest is written, so members land in order and memory stays bounded. Each
 * written piece leaves a MemberRecord (content size and CRC-32), and CompressFolder also hashes
 * the whole archive stream into a digest. CheckWritten then opens the written file through the
 * format's steps and matches every decoded member, the stream facts and the digest against what
 * was recorded.
 */
#include "jobs/internal/EncryptStages.h"

#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/ZstdFrames.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/FormatSteps.h"
#include "jobs/internal/JobThreads.h"

#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderSource.h"

#include <libdeflate.h>
#include <sodium.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace coffrix {
namespace {

// CRC-32 seeded with zero, the same value DecodePayload hands to MemberFn for each member; an
// empty span gives 0.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Fills `into` from standard input, less only where the input ends;
// returns the count, or -1 (with `error` set, unless the job halted). A
// stream that gives nothing for a while is waited for, but never past the
// job's halt.
std::int64_t ReadStandardInput(Job& job, std::span<std::uint8_t> into, FileError& error)
{
    const QByteArray name("standard input");
    std::size_t done = 0;
    while (done < into.size()) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms per poll, so a halt is seen within that time even when the input
        // gives nothing.
        const int polled = ::poll(&ready, 1, 100);
        if (job.Halted())
            return -1;
        // A timeout or an interrupted poll loops back to the halt check without reading.
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t n = polled < 0 ? -1 : FileCall(&job.files, [&] {
            return ::read(STDIN_FILENO, into.data() + done, into.size() - done);
        });
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = ErrnoError(JobStatus::ReadFailed, name, errno);
            return -1;
        }
        // The input has ended: fewer bytes than asked are returned, which ReadPiece takes as the
        // last piece.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// The next piece of the source -- `source` from `offset` of its `total`
// bytes, or standard input when that is null -- and whether it is the
// last. False once the job has failed or halted.
bool ReadPiece(Job& job, const SourceFile* source, std::int64_t offset, std::int64_t total, Bytes& piece,
               bool& ended)
{
    FileError error;
    if (source) {
        // Clamped to what remains: with pieceSize 1 MiB, total 2.5 MiB and offset 2 MiB, want is
        // 0.5 MiB and `ended` turns true; an empty file gives want 0 and ends at once with one
        // empty piece.
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(job.pieceSize), total - offset));
        piece = job.buffers.Take(want);
        if (!source->ReadExactly(offset, piece, error))
            return job.Fail(error);
        ended = offset + static_cast<std::int64_t>(want) >= total;
        return true;
    }
    piece = job.buffers.Take(job.pieceSize);
    const std::int64_t got = ReadStandardInput(job, piece, error);
    // A halt gives false without failing the job a second time.
    if (got < 0)
        return job.Halted() ? false : job.Fail(error);
    piece.resize(static_cast<std::size_t>(got));
    // A short piece ends the stream, so a stream that is an exact multiple of pieceSize ends with
    // one extra empty piece.
    ended = static_cast<std::size_t>(got) < job.pieceSize;
    return true;
}

}  // namespace

bool CompressSource(Job& job, const SourceFile* source, const StreamFacts& facts, CompressedForm form,
                    ScratchFile& scratch, std::vector<MemberRecord>& members)
{
    struct Piece {
        Bytes source;
        Bytes member;
    };
    OrderedWork<Piece> work(job);
    FileError error;
    // The test seam membersSwapped holds the second member back and writes
    // it after the third, as a pipeline that lost their order would.
    std::optional<Bytes> heldBack;
    auto writeOldest = [&] {
        std::optional<Piece> piece = work.TakeOldest();
        if (!piece)
            return false;
        // Recorded from the source bytes before they go back to the pool; CheckWritten matches
        // decoded members against these records in order.
        members.push_back({static_cast<std::uint32_t>(piece->source.size()), Crc32(piece->source)});
        if (job.files.Seams().membersSwapped && members.size() == 2) {
            heldBack = std::move(piece->member);
            return true;
        }
        if (!scratch.Append(piece->member, error))
            return job.Fail(error);
        // Once the third member is out, the held-back second follows it.
        if (heldBack && !scratch.Append(*std::exchange(heldBack, std::nullopt), error))
            return job.Fail(error);
        job.buffers.Give(std::move(piece->source));
        job.buffers.Give(std::move(piece->member));
        return true;
    };

    // An empty source still makes one (empty) member. A stream's length is
    // known only at its end: its pieces are read until it ends.
    const std::int64_t total = source ? source->Size() : 0;
    const bool frames = form == CompressedForm::ZstdFrames;
    // Frames open with a facts frame; its size is left out for standard input, whose length is not
    // known until it ends.
    if (frames) {
        Bytes head;
        const std::optional<std::uint64_t> size =
            source ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt;
        AppendFactsFrame({facts.time, ContentKind::File, size}, head);
        if (!scratch.Append(head, error))
            return job.Fail(error);
    }
    std::int64_t offset = 0;
    bool ended = false;
    do {
        if (job.Halted())
            return false;
        job.FaultPoint(FaultSite::JobThread);
        // The member starts as an empty pooled buffer that the compressor fills.
        Piece piece{{}, job.buffers.Take(0)};
        if (!ReadPiece(job, source, offset, total, piece.source, ended))
            return false;
        // A full queue writes its oldest piece before a new one is submitted, which bounds how
        // many pieces are held at once.
        if (work.Full() && !writeOldest())
            return false;
        // Only the first piece carries the stream's facts into its member; later members get empty
        // facts.
        const StreamFacts first = offset == 0 ? facts : StreamFacts{};
        offset += static_cast<std::int64_t>(piece.source.size());
        work.Submit([piece = std::move(piece), first, frames, level = job.frameLevel]() mutable {
            if (frames)
                CompressFrame(piece.source, piece.member, level);
            else
                CompressMember(piece.source, piece.member, first);
            return std::move(piece);
        });
        job.progress.Fraction(offset, total);
    } while (!ended);

    // Drains what is still in flight, oldest first, so order holds to the end.
    while (!work.Empty())
        if (!writeOldest())
            return false;
    // With fewer than three members the held-back one never found a follower and is written last.
    return !heldBack || scratch.Append(*heldBack, error) || job.Fail(error);
}

bool CompressFolder(Job& job, FolderSource& folder, const FrameFacts& facts, std::int64_t files, ScratchFile& scratch,
                    std::vector<MemberRecord>& members, ArchiveDigest& digest)
{
    struct Piece {
        Bytes source;
        Bytes member;
    };
    OrderedWork<Piece> work(job);
    FileError error;
    const auto writeOldest = [&] {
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
    const auto submit = [&](Bytes source) {
        if (work.Full() && !writeOldest())
            return false;
        work.Submit([piece = Piece{std::move(source), job.buffers.Take(0)}]() mutable {
            CompressFrame(piece.source, piece.member);
            return std::move(piece);
        });
        return true;
    };

    Bytes head;
    AppendFactsFrame(facts, head);
    if (!scratch.Append(head, error))
        return job.Fail(error);
    crypto_generichash_state hash;
    // Unkeyed hash whose output length is the digest's size.
    crypto_generichash_init(&hash, nullptr, 0, digest.size());
    // The archive comes in whatever lengths libarchive writes; pieces of
    // the job's size are cut from it as it comes.
    Bytes piece = job.buffers.Take(job.pieceSize);
    std::size_t filled = 0;
    // Progress is capped at the estimate, so an archive larger than expected stops at full rather
    // than going past it.
    const std::int64_t estimate = static_cast<std::int64_t>(facts.expectedSize.value_or(0));
    std::int64_t archived = 0;
    // The bar moves with the archive, inside a large file too; the count
    // of files once each is read.
    const FolderSource::Sink sink = [&](std::span<const std::uint8_t> bytes) {
        if (job.Halted())
            return false;
        archived += static_cast<std::int64_t>(bytes.size());
        job.progress.Fraction(std::min(archived, estimate), estimate);
        crypto_generichash_update(&hash, bytes.data(), bytes.size());
        while (!bytes.empty()) {
            // Fills the current piece: with a 4 MiB piece holding 3 MiB and 2 MiB arriving, 1 MiB
            // completes and submits it, and the other 1 MiB starts a fresh piece.
            const std::size_t n = std::min(bytes.size(), piece.size() - filled);
            std::copy_n(bytes.data(), n, piece.data() + filled);
            filled += n;
            bytes = bytes.subspan(n);
            if (filled == piece.size()) {
                job.FaultPoint(FaultSite::JobThread);
                // The full piece goes to compression and a fresh pooled buffer takes its place in
                // the same step.
                if (!submit(std::exchange(piece, job.buffers.Take(job.pieceSize))))
                    return false;
                filled = 0;
            }
        }
        return true;
    };
    const FolderSource::EntryDone entryDone = [&](std::int64_t, std::int64_t read) { job.progress.Items(read, files); };
    job.progress.Items(0, files);
    // A halted job returns false without being failed again.
    if (!folder.Write(sink, error, entryDone))
        return job.Halted() ? false : job.Fail(error);
    // The last partial piece is cut to its filled length; an archive that ends exactly on a piece
    // boundary submits nothing more here.
    if (filled > 0) {
        piece.resize(filled);
        if (!submit(std::move(piece)))
            return false;
    }
    // Finalised before draining, once every archive byte has passed through the sink.
    crypto_generichash_final(&hash, digest.data(), digest.size());
    while (!work.Empty())
        if (!writeOldest())
            return false;
    return true;
}

bool CheckWritten(Job& job, const NewFile& written, FormatSteps& steps, std::int64_t plainSize,
                  const std::vector<MemberRecord>& members, const StreamFacts& facts, const ArchiveDigest* digest)
{
    // Every mismatch below fails the job as CheckFailed, naming the output file.
    const auto checkFailed = [&](const char* reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, QString::fromLatin1(reason));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return written.ReadExactly(offset, into, error);
    };
    const char* problem = nullptr;
    const std::optional<PlainSource> source = steps.WrittenPlain(job, read, written.Size(), plainSize, problem);
    // A null `problem` means the steps already failed the job (a read error), so only a named
    // problem becomes a check failure.
    if (!source)
        return problem ? checkFailed(problem) : false;

    // Each member against the piece it was made from, on the decoder's
    // writer thread; `checked` is the job thread's again once all are.
    std::size_t checked = 0;
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, ArchiveDigest{}.size());
    const MemberFn compare = [&](std::span<const std::uint8_t> content, std::uint32_t crc) {
        // A member past the last record means the file decodes to more than was written.
        if (checked == members.size())
            return checkFailed("it holds more than was written");
        if (digest)
            crypto_generichash_update(&hash, content.data(), content.size());
        // Size and CRC must both match the record made when the member was written.
        const MemberRecord& expected = members[checked++];
        return (content.size() == expected.contentSize && crc == expected.crc)
            || checkFailed("it did not decode to the source's bytes");
    };
    const std::optional<StreamFacts> given =
        DecodePayload(job, *source, steps.Compressed(), plainSize, compare, Decoding::Check);
    if (!given)
        return false;
    // Fewer members than records means the decoded stream stopped early.
    if (checked != members.size())
        return checkFailed("it holds less than was written");
    // The facts the stream gives back must equal those it was written with.
    if (*given != facts)
        return checkFailed("it did not give back what it records of the source");
    // For a folder, the decoded content's hash must equal the hash taken of the archive as it was
    // written.
    if (digest) {
        ArchiveDigest decoded{};
        crypto_generichash_final(&hash, decoded.data(), decoded.size());
        if (decoded != *digest)
            return checkFailed("it did not decode to the archive that was written");
    }
    return true;
}

}  // namespace coffrix
