// Decodes a stream of zstd frames (strong version 2's compressed form) on a
// thread of its own and hands each frame's content, in order, to the
// writer, as StreamDecoder does with gzip members. Every data frame gives
// its content size and its end in its headers, so each is cut from the
// stream as soon as its bytes are in and decoded on a worker of the
// decoder's own, several at once; its checksum is verified as it decodes,
// and the CRC-32 of what it decoded to goes with it, for the writer's
// hand-over check and the read-back.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/MemberWriter.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace coffrix {

class FrameDecoder {
public:
    // A stream that does not decode fails the job with `damaged`, naming
    // `path`; one whose facts name a kind of content this build does not
    // know, as a file of a newer version (when `damaged` is Damaged).
    FrameDecoder(Job& job, MemberWriter& writer, JobStatus damaged, QByteArray path);
    ~FrameDecoder();

    // As StreamDecoder's (StreamDecoder.h).
    bool Push(Bytes chunk);
    std::optional<Bytes> TakeSpent() { return spent_.TryPop(); }
    void Close();
    std::int64_t Consumed() const { return consumed_.load(); }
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
