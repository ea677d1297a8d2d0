/*
 * Moves a job's bytes through the pool in bounded, ordered batches. CompressSource turns source
 * pieces into members on scratch and records each one's sizes and CRC. TransformPayload reads the
 * payload in chunks of blocks, draws their columns on the calling thread, transforms the chunks on
 * the pool and hands them to a sink in file order. CheckWritten's sink cuts the stream at the
 * recorded member sizes and checks each decoded member. DecryptInto's sink feeds a StreamDecoder
 * thread, which in turn feeds a MemberWriter thread.
 */
#include "jobs/PayloadPipeline.h"

#include "cipher/BlockTransform.h"
#include "jobs/GzipMembers.h"
#include "jobs/OrderedWork.h"
#include "cipher/SealedHeader.h"
#include "jobs/VltFormat.h"

#include <libdeflate.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace coffrix {
namespace {

// TransformPayload's unit of work: 64 blocks are read, given their columns and transformed as one
// pool task.
constexpr std::int64_t kChunkBlocks = 64;  // blocks handed to a worker at once

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Writes decoded members to a file on a thread of its own, in order, while
// the job's thread decodes the next ones. Buffers go round: the job's
// thread decodes into Free(), Write() queues it, the writer hands it back.
// A thread of its own, not the pool, so writes never wait behind the
// decryption tasks queued there.
class MemberWriter {
public:
    // thread_ is the last member, so the mutex, queue and spare buffers Run uses are all built
    // before it starts.
    explicit MemberWriter(WriteFile& out) : out_(out), thread_([this] { Run(); }) {}

    // Run returns only once the queue is empty or a write has failed, so members still queued are
    // written before the join returns.
    ~MemberWriter()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // A buffer to decode the next member into; waits while all are queued.
    // It stays the job thread's own until Write() queues it.
    MemberBuffer& Free()
    {
        // current_ is kept until Write() takes it, so repeated Free() calls without a Write() hand
        // back the same buffer.
        if (!current_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !spare_.empty() || failed_; });
            if (!spare_.empty()) {
                current_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        return current_;
    }

    // Queues the first `size` bytes of Free(), which must have the CRC-32
    // `crc`; false once a write failed.
    bool Write(std::size_t size, std::uint32_t crc)
    {
        std::lock_guard lock(mutex_);
        // Moving current_ out empties it, so the next Free() takes a spare; the four buffers are
        // all that ever sit between decoding and writing.
        queue_.push_back({std::move(current_), size, crc});
        changed_.notify_all();
        return !failed_;
    }

    // Waits until everything queued is written; false when a write failed.
    bool Finish()
    {
        std::unique_lock lock(mutex_);
        // writing_ covers the member Run has popped but not yet appended; without it, Finish could
        // report success while the last write is still running.
        changed_.wait(lock, [&] { return (queue_.empty() && !writing_) || failed_; });
        return !failed_;
    }

    const FileError& Error() const { return error_; }

private:
    struct Queued {
        MemberBuffer buffer;
        std::size_t size = 0;
        std::uint32_t crc = 0;
    };

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            // After a failure the rest of the queue is left unwritten and the thread ends; Write
            // and Finish report it through failed_.
            if (queue_.empty() || failed_)
                return;
            Queued next = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            // The lock is dropped for the CRC and the append, so the decoding thread can queue
            // members and take buffers meanwhile.
            lock.unlock();
            // The bytes were checked as they were decoded; checking them
            // again here guards the hand-over between the threads.
            const std::span<const std::uint8_t> bytes(next.buffer.get(), next.size);
            bool ok = Crc32(bytes) == next.crc;
            if (!ok)
                error_ = {out_.Path(), QStringLiteral("a decoded piece changed before it was written"), false};
            ok = ok && out_.Append(bytes, error_);
            lock.lock();
            writing_ = false;
            failed_ = failed_ || !ok;
            // The buffer goes back to spare_ whether or not the write worked, which wakes a Free()
            // waiting for one.
            spare_.push_back(std::move(next.buffer));
            changed_.notify_all();
        }
    }

    static constexpr int kBuffers = 4;
    WriteFile& out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    std::vector<MemberBuffer> spare_ = std::vector<MemberBuffer>(kBuffers);
    MemberBuffer current_;  // the job thread's, between Free() and Write()
    bool writing_ = false;
    bool failed_ = false;
    bool closing_ = false;
    FileError error_;
    std::thread thread_;
};

// Decodes the decrypted stream on a thread of its own and hands the members
// to the writer, so that reading and decrypting the next blocks (the job's
// thread and the pool) overlap with decoding these.
class StreamDecoder {
public:
    enum class Result { Running, Done, Damaged, WriteFailed };

    explicit StreamDecoder(MemberWriter& writer) : writer_(writer), thread_([this] { Run(); }) {}

    ~StreamDecoder()
    {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            // Setting ended_ too wakes Run even when the queue is empty; Run then sees cancelled_
            // and returns without decoding further.
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Queues the next piece of the stream, waiting while a few are queued;
    // false once decoding has stopped (see Finish()).
    bool Push(Bytes&& chunk)
    {
        std::unique_lock lock(mutex_);
        // At most kQueued (8) chunks wait here. This holds back TransformPayload's sink, and with
        // it the reading and decryption behind it.
        changed_.wait(lock, [&] { return queue_.size() < kQueued || result_ != Result::Running; });
        if (result_ != Result::Running)
            return false;
        queue_.push_back(std::move(chunk));
        changed_.notify_all();
        return true;
    }

    // The input is complete: waits for the last member, calling `progress`
    // with the compressed bytes decoded so far every so often.
    Result Finish(const std::function<void(std::int64_t consumed)>& progress)
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        for (;;) {
            std::int64_t consumed = 0;
            {
                std::unique_lock lock(mutex_);
                // Polls in 50 ms steps, so progress is reported from this thread while decoding
                // runs on the other; the result returns once it is no longer Running.
                if (changed_.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return result_ != Result::Running; }))
                    return result_;
                consumed = consumed_;
            }
            progress(consumed);
        }
    }

    // Once stopped: what Finish() would say, without ending the input.
    Result Stopped()
    {
        std::lock_guard lock(mutex_);
        return result_;
    }

    const char* Problem() const { return problem_; }

private:
    void Run()
    {
        GzipMemberReader reader;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
            if (cancelled_)
                return;
            std::optional<Bytes> chunk;
            if (!queue_.empty()) {
                // One chunk is taken per wake-up, and notify_all lets a Push() that is waiting for
                // room go on.
                chunk = std::move(queue_.front());
                queue_.pop_front();
                changed_.notify_all();
            }
            // The reader is told the input has ended only after the last queued chunk is taken, so
            // a member split across chunks is not judged short.
            const bool inputEnded = ended_ && queue_.empty();
            lock.unlock();
            if (chunk)
                reader.Append(*chunk);
            const Result result = DecodeAvailable(reader, inputEnded);
            lock.lock();
            consumed_ = reader.Consumed();
            if (result != Result::Running) {
                result_ = result;
                changed_.notify_all();
                return;
            }
        }
    }

    Result DecodeAvailable(GzipMemberReader& reader, bool inputEnded)
    {
        for (;;) {
            // Free() may wait for the writer, so a slow disk slows decoding. That fills the queue,
            // which in turn stalls Push().
            switch (reader.Next(inputEnded, writer_.Free())) {
            case GzipMemberReader::Step::Member:
                if (!writer_.Write(reader.ContentSize(), reader.ContentCrc()))
                    return Result::WriteFailed;
                continue;
            case GzipMemberReader::Step::NeedInput:
                return Result::Running;
            case GzipMemberReader::Step::End:
                // Reaching the stream's end counts as Done only once every queued member has been
                // written.
                return writer_.Finish() ? Result::Done : Result::WriteFailed;
            case GzipMemberReader::Step::Damaged:
                problem_ = reader.Problem();
                return Result::Damaged;
            }
        }
    }

    static constexpr std::size_t kQueued = 8;
    MemberWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> queue_;
    bool ended_ = false;
    bool cancelled_ = false;
    Result result_ = Result::Running;
    std::int64_t consumed_ = 0;
    const char* problem_ = "";
    std::thread thread_;
};

}  // namespace

bool CompressSource(Job& job, const ReadFile& source, WriteFile& scratch, std::vector<MemberRecord>& members)
{
    struct Piece {
        Bytes source;
        Bytes member;
    };
    OrderedWork<Piece> work(job.pool, job.depth);
    FileError error;
    // Records the oldest member's sizes and the CRC of its source piece, appends the member to
    // scratch, and returns both buffers to job.buffers whether or not the append worked.
    auto writeOldest = [&] {
        Piece piece = work.TakeOldest();
        members.push_back({static_cast<std::int64_t>(piece.member.size()),
                           static_cast<std::uint32_t>(piece.source.size()), Crc32(piece.source)});
        const bool written = scratch.Append(piece.member, error);
        job.buffers.Give(std::move(piece.source));
        job.buffers.Give(std::move(piece.member));
        return written || job.Fail(JobStatus::WriteFailed, error);
    };

    // An empty source still makes one (empty) member.
    const std::int64_t total = source.Size();
    std::int64_t offset = 0;
    // Because this is a do-while, a total of 0 still runs once with want 0, giving the single
    // empty member. With a pieceSize of 4 MiB, a 10 MiB source gives wants of 4, 4 and 2 MiB.
    do {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(job.pieceSize), total - offset));
        Piece piece{job.buffers.Take(want), job.buffers.Take(0)};
        if (!source.ReadExactly(offset, piece.source, error))
            return job.Fail(JobStatus::ReadFailed, error);
        // When depth tasks are in flight, the oldest is written before the next is submitted, so
        // at most depth pieces are alive at once.
        if (work.Full() && !writeOldest())
            return false;
        // The piece moves into the task and comes back with its result, so the job thread touches
        // neither buffer while the task runs.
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

bool TransformPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t size,
                      const CipherState& state, Random& random, bool encrypt, const ChunkFn& sink)
{
    struct Chunk {
        Bytes bytes;
        std::vector<BlockColumns> columns;
        std::int64_t firstBlock = 0;
    };
    OrderedWork<Chunk> work(job.pool, job.depth);
    const std::int64_t blocks = BlockCount(size);
    // Progress counts only whole blocks: done is capped at fullBlocks, so a short last block is
    // not counted.
    const std::int64_t fullBlocks = size / kBlockSize;
    auto sinkOldest = [&] {
        Chunk chunk = work.TakeOldest();
        const std::int64_t done = chunk.firstBlock + static_cast<std::int64_t>(chunk.columns.size());
        const bool taken = sink(chunk.bytes);
        job.buffers.Give(std::move(chunk.bytes));
        if (taken)
            job.progress.Blocks(std::min(done, fullBlocks), blocks);
        return taken;
    };

    FileError error;
    // Each chunk spans up to 64 blocks. For 200 blocks the ranges are 0-63, 64-127, 128-191 and
    // 192-199, and endByte clips the last range to the payload's size.
    for (std::int64_t first = 0; first < blocks; first += kChunkBlocks) {
        const std::int64_t end = std::min(blocks, first + kChunkBlocks);
        const std::int64_t startByte = first * kBlockSize;
        const std::int64_t endByte = std::min(size, end * kBlockSize);
        Chunk chunk{job.buffers.Take(static_cast<std::size_t>(endByte - startByte)), {}, first};
        if (!read(offset + startByte, chunk.bytes, error))
            return job.Fail(JobStatus::ReadFailed, error);
        // The generator's order is the file's order: draw here, never in a task.
        for (std::int64_t b = first; b < end; ++b)
            chunk.columns.push_back(DrawBlockColumns(random));

        if (work.Full() && !sinkOldest())
            return false;
        // state is captured by reference; OrderedWork's destructor waits for every task, so no
        // task outlives this call.
        work.Submit([chunk = std::move(chunk), &state, encrypt, size]() mutable {
            std::size_t at = 0;
            for (std::size_t i = 0; i < chunk.columns.size(); ++i) {
                // BlockLength, taken from the payload size and the block's index, gives each
                // block's own length; at walks through the chunk block by block.
                const auto length = static_cast<std::size_t>(
                    BlockLength(size, chunk.firstBlock + static_cast<std::int64_t>(i)));
                const std::span<std::uint8_t> block(chunk.bytes.data() + at, length);
                if (encrypt)
                    EncryptBlockWith(state, chunk.columns[i], block);
                else
                    DecryptBlockWith(state, chunk.columns[i], block);
                at += length;
            }
            return std::move(chunk);
        });
    }
    while (!work.Empty())
        if (!sinkOldest())
            return false;
    return true;
}

bool CheckWritten(Job& job, const WriteFile& written, const std::vector<MemberRecord>& members)
{
    const auto checkFailed = [&](const char* reason) {
        return job.Fail(JobStatus::CheckFailed, job.outcome.output, QString::fromLatin1(reason));
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return written.ReadExactly(offset, into, error);
    };

    // A heap copy of the job's keys, so opening the header and decrypting leave job.state
    // untouched.
    auto reader = std::make_unique<CipherState>(job.state);
    Bytes header(kHeaderSize);
    FileError error;
    if (!read(0, header, error))
        return job.Fail(JobStatus::ReadFailed, error);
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
    OrderedWork<Decoded> decodes(job.pool, job.depth);
    std::size_t submitted = 0, checked = 0;
    auto checkOldest = [&] {
        Decoded d = decodes.TakeOldest();
        const MemberRecord& expected = members[checked++];
        // A failed decode leaves size empty. Otherwise the decoded length and the CRC of the
        // decoded bytes must both match what CompressSource recorded for that piece.
        const bool same = d.size && *d.size == expected.contentSize
            && Crc32({d.content.data(), *d.size}) == expected.crc;
        job.buffers.Give(std::move(d.member));
        job.buffers.Give(std::move(d.content));
        return same || checkFailed("it did not decode to the source's bytes");
    };
    Bytes current;
    std::size_t filled = 0;
    // Cuts the decrypted stream at the recorded compressed sizes. Bytes gather in current until a
    // member is complete, across as many chunks as it spans, and each full member is then
    // submitted for decoding.
    const ChunkFn collect = [&](const Bytes& chunk) {
        std::span<const std::uint8_t> bytes = chunk;
        while (!bytes.empty()) {
            if (submitted == members.size())
                return checkFailed("it holds more than was written");
            const MemberRecord& record = members[submitted];
            // filled at 0 means a new member starts, so its buffer is taken at exactly the
            // recorded compressed size.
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
            // The content buffer is at least one byte long, so an empty member still has a buffer
            // to decode into.
            decodes.Submit([d = Decoded{std::move(current), job.buffers.Take(std::max<std::size_t>(
                                                                 1, record.contentSize)),
                                        {}}]() mutable {
                d.size = DecodeMember(d.member, d.content.data(), d.content.size());
                return std::move(d);
            });
            ++submitted;
            filled = 0;
        }
        return true;
    };

    // A generator of its own, seeded from the reopened keys, so job.random is left as it was.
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

bool DecryptInto(Job& job, const ReadFile& encrypted, WriteFile& out)
{
    const std::int64_t payload = encrypted.Size() - kPayloadOffset;
    // writer is declared before decoder, so when both go out of scope the decoder's thread, which
    // calls writer, is joined first.
    MemberWriter writer(out);
    StreamDecoder decoder(writer);
    const auto stopped = [&](StreamDecoder::Result result) {
        if (result == StreamDecoder::Result::Damaged)
            return job.Fail(JobStatus::Damaged, job.outcome.chosen, QString::fromLatin1(decoder.Problem()));
        return job.Fail(JobStatus::WriteFailed, writer.Error());
    };
    const ReadFn read = [&](std::int64_t offset, std::span<std::uint8_t> into, FileError& error) {
        return encrypted.ReadExactly(offset, into, error);
    };
    const ChunkFn feed = [&](Bytes& chunk) { return decoder.Push(std::move(chunk)); };

    if (!TransformPayload(job, read, kPayloadOffset, payload, job.state, job.random, false, feed)) {
        const StreamDecoder::Result result = decoder.Stopped();
        // If the decoder is still Running, the transform stopped for its own reason, which was
        // already reported. Otherwise Push() was refused, and the decoder's result explains why.
        return result == StreamDecoder::Result::Running ? false : stopped(result);
    }
    // What is left to decode once the last block is decrypted shows as its
    // own stage.
    job.progress.Stage(JobStage::Decompressing);
    const StreamDecoder::Result result =
        decoder.Finish([&](std::int64_t consumed) { job.progress.Fraction(consumed, payload); });
    if (result != StreamDecoder::Result::Done)
        return stopped(result);
    job.progress.Set(100);
    return true;
}

}  // namespace coffrix
