// Writes decoded members to the restored file, in order, on a thread of its
// own while the stream decoder works on the next ones. A member's buffer
// travels with it: the decoder takes a free buffer, decodes into it and
// queues it here; the writer writes it and puts it back among the free.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace coffrix {

struct DecodedMember {
    MemberBuffer buffer;
    std::size_t size = 0;
    std::uint32_t crc = 0;  // what the member's trailer gives for these bytes
};

class MemberWriter {
public:
    MemberWriter(Job& job, NewFile& out);
    ~MemberWriter();

    // A buffer to decode the next member into; waits while all are in use.
    // Nothing once the job has halted.
    std::optional<MemberBuffer> FreeBuffer();
    // Queues a member for writing; false once the job has halted.
    bool Write(DecodedMember member);
    // No more members will come.
    void Close();
    // Waits up to `timeout` for every member to be written.
    bool WaitWritten(std::chrono::milliseconds timeout);

private:
    void Run();

    static constexpr std::size_t kBuffers = 4;
    Job& job_;
    NewFile& out_;
    BoundedQueue<DecodedMember> queue_;
    BoundedQueue<MemberBuffer> free_;
    Signal written_;
    JobThread thread_;  // last: it starts on a writer whose parts all exist
};

}  // namespace coffrix
