// Takes decoded members, in order, on a thread of its own while the stream
// decoder works on the next ones: decryption writes them to the restored
// file, encryption's check compares them with the pieces that were read.
// A member's buffer travels with it: the decoder takes a free buffer,
// decodes into it and queues it here; the writer hands the content on and
// puts the buffer back among the free.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace coffrix {

// One member as written: what it must decode to, or what its content
// must read back as.
struct MemberRecord {
    std::uint32_t contentSize = 0;
    std::uint32_t crc = 0;  // CRC-32 of the content
};

struct DecodedMember {
    MemberBuffer buffer;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // what the member's trailer gives for these bytes
};

// What becomes of a member's content (its CRC-32 checked against `crc`).
// False stops the job, which it must then have failed.
using MemberFn = std::function<bool(std::span<const std::uint8_t> content, std::uint32_t crc)>;

class MemberWriter {
public:
    // `buffers` bounds the members decoded or queued at once; so does
    // kBufferBudget, for large members.
    MemberWriter(Job& job, MemberFn take, std::size_t buffers);
    ~MemberWriter();

    // A buffer to decode the next member into: a free one, or a new one
    // while fewer than `buffers` exist and the budget allows one more for
    // members of `content` bytes, or else the next to come free. Nothing
    // once the job has halted. The decoder's thread's alone.
    std::optional<MemberBuffer> FreeBuffer(std::size_t content);
    // The same, but nothing rather than a wait.
    std::optional<MemberBuffer> TryFreeBuffer(std::size_t content);
    // Queues a member; false once the job has halted.
    bool Write(DecodedMember member);
    // No more members will come.
    void Close();
    // Waits up to `timeout` for every member to be taken.
    bool WaitWritten(std::chrono::milliseconds timeout);

private:
    void Run();
    bool MayMakeOne(std::size_t content);

    // A buffer's pages stay touched once a member has filled them: the
    // buffers for the largest members seen may take up this much in all
    // (always one at least). Members of 1 MiB, as Coffrix writes them,
    // are far below it.
    static constexpr std::size_t kBufferBudget = std::size_t{16} << 20;

    Job& job_;
    const MemberFn take_;
    const std::size_t buffers_;
    std::size_t made_ = 0;     // buffers handed out so far; the decoder's
    std::size_t largest_ = 0;  // the largest member content asked for; the decoder's
    BoundedQueue<DecodedMember> queue_;
    BoundedQueue<MemberBuffer> free_;
    Signal written_;
    JobThread thread_;  // last: it starts on a writer whose parts all exist
};

}  // namespace coffrix
