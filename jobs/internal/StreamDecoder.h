// Decodes the decrypted stream on a thread of its own and hands the members,
// in order, to the writer. Reading and decrypting the next blocks, on the
// job's thread and its workers, overlap with it.
//
// A member whose header gives its size is cut from the stream as soon as
// its bytes are in, and decoded on a worker of the decoder's own, several at
// once; it counts only if it decodes to exactly that size, and the members
// after it only once it does. From a member without a size, or whose size
// proves wrong, the decoder goes on one member after another, as far as the
// next member that gives one.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/MemberWriter.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace coffrix {

class StreamDecoder {
public:
    // A stream that does not decode fails the job with `damaged`, naming `path`.
    StreamDecoder(Job& job, MemberWriter& writer, JobStatus damaged, QByteArray path);
    ~StreamDecoder();

    // Queues the next piece of the stream, waiting while a few are queued;
    // false once the job has halted.
    bool Push(Bytes chunk);
    // A chunk's buffer once its bytes have been taken in, to be reused by
    // the job's thread; never waits.
    std::optional<Bytes> TakeSpent() { return spent_.TryPop(); }
    // The stream is complete.
    void Close();
    // Compressed bytes taken up by the members decoded so far.
    std::int64_t Consumed() const { return consumed_.load(); }
    // Once every member has been written: waits for the decoder's thread to
    // end and gives what the stream tells about its source.
    StreamFacts Finish();

private:
    struct Decoding;
    void Run();

    static constexpr std::size_t kQueued = 8;
    Job& job_;
    MemberWriter& writer_;
    const JobStatus damaged_;
    const QByteArray path_;
    BoundedQueue<Bytes> input_;
    BoundedQueue<Bytes> spent_;
    std::atomic<std::int64_t> consumed_{0};
    StreamFacts facts_;  // the decoder thread's until Finish
    JobThread thread_;  // last: it starts on a decoder whose parts all exist
};

}  // namespace coffrix
