// Decodes the decrypted stream on a thread of its own, member after member
// as the chunks come (a member's end is only known by decoding it), and
// hands each member to the writer. Reading and decrypting the next blocks,
// on the job's thread and the workers, overlap with it.
#pragma once

#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/MemberWriter.h"

#include <atomic>
#include <cstdint>

namespace coffrix {

class StreamDecoder {
public:
    StreamDecoder(Job& job, MemberWriter& writer);
    ~StreamDecoder();

    // Queues the next piece of the stream, waiting while a few are queued;
    // false once the job has halted.
    bool Push(Bytes chunk);
    // The stream is complete.
    void Close();
    // Compressed bytes taken up by the members decoded so far.
    std::int64_t Consumed() const { return consumed_.load(); }

private:
    void Run();

    static constexpr std::size_t kQueued = 8;
    Job& job_;
    MemberWriter& writer_;
    BoundedQueue<Bytes> input_;
    std::atomic<std::int64_t> consumed_{0};
    JobThread thread_;  // last: it starts on a decoder whose parts all exist
};

}  // namespace coffrix
