/*
 * Runs a writer thread that takes decoded members off a bounded queue, rechecks each one's CRC-32,
 * hands its content to take_ and returns its buffer to a second queue. The decoder draws buffers
 * from that queue, making new ones only within the buffer count and the byte budget. Close or the
 * destructor ends the member queue; WaitWritten waits for the signal the thread sets after
 * draining it without a halt.
 */
#include "jobs/internal/MemberWriter.h"

#include <libdeflate.h>

#include <algorithm>

namespace coffrix {

MemberWriter::MemberWriter(Job& job, MemberFn take, std::size_t buffers)
    : job_(job), take_(std::move(take)), buffers_(buffers), queue_(job, buffers), free_(job, buffers),
      thread_(job, FaultSite::Writer, [this] { Run(); })
{
}

MemberWriter::~MemberWriter()
{
    // Closing first lets Run's Pop end once the queue is drained; without it the join would wait
    // until the job halted.
    queue_.Close();
    thread_.Join();
}

void MemberWriter::Run()
{
    for (;;) {
        std::optional<DecodedMember> member = queue_.Pop();
        // Pop gives nothing both after Close has drained the queue and on a halt; only the first
        // means every member was taken.
        if (!member) {
            if (!job_.Halted())
                written_.Set();
            return;
        }
        // The bytes were checked as they were decoded; checking them again
        // here guards the hand-over between the threads.
        const std::span<const std::uint8_t> bytes(member->buffer.get(), member->size);
        if (libdeflate_crc32(0, bytes.data(), bytes.size()) != member->crc) {
            job_.Fail(JobStatus::InternalError, job_.outcome.output,
                      QStringLiteral("a decoded piece changed before it was written"));
            return;
        }
        job_.FaultPoint(FaultSite::Writer);
        // A false take has already failed the job, as MemberFn requires, so the thread just stops.
        if (!take_(bytes, member->crc))
            return;
        if (!free_.Push(std::move(member->buffer)))
            return;
    }
}

bool MemberWriter::MayMakeOne(std::size_t content)
{
    largest_ = std::max(largest_, content);
    // The first buffer is always allowed. With 4 MiB the largest content, a fifth needs 5 x 4 = 20
    // MiB, above 16 MiB, so at most four are made.
    return made_ < buffers_ && (made_ == 0 || (made_ + 1) * largest_ <= kBufferBudget);
}

std::optional<MemberBuffer> MemberWriter::TryFreeBuffer(std::size_t content)
{
    // Buffers are made only as far as needed, and the same few are reused
    // first.
    if (std::optional<MemberBuffer> free = free_.TryPop())
        return free;
    if (MayMakeOne(content)) {
        ++made_;
        return NewMemberBuffer();
    }
    return std::nullopt;
}

std::optional<MemberBuffer> MemberWriter::FreeBuffer(std::size_t content)
{
    if (std::optional<MemberBuffer> buffer = TryFreeBuffer(content))
        return buffer;
    // Otherwise waits for the writer to give one back; nothing once the job halts.
    return free_.Pop();
}

bool MemberWriter::Write(DecodedMember member)
{
    return queue_.Push(std::move(member));
}

void MemberWriter::Close()
{
    queue_.Close();
}

bool MemberWriter::WaitWritten(std::chrono::milliseconds timeout)
{
    return written_.WaitFor(job_, timeout);
}

}  // namespace coffrix
