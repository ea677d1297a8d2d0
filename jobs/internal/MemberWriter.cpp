#include "jobs/internal/MemberWriter.h"

#include <libdeflate.h>

namespace coffrix {

MemberWriter::MemberWriter(Job& job, NewFile& out)
    : job_(job), out_(out), queue_(job, kBuffers), free_(job, kBuffers), thread_(job, FaultSite::Writer, [this] {
          Run();
      })
{
}

MemberWriter::~MemberWriter()
{
    queue_.Close();
    thread_.Join();
}

void MemberWriter::Run()
{
    // Buffers are made lazily, by the decoder, only as far as needed.
    for (std::size_t i = 0; i < kBuffers; ++i)
        if (!free_.Push(MemberBuffer()))
            return;
    FileError error;
    for (;;) {
        std::optional<DecodedMember> member = queue_.Pop();
        if (!member) {
            if (!job_.Halted())
                written_.Set();
            return;
        }
        // The bytes were checked as they were decoded; checking them again
        // here guards the hand-over between the threads.
        const std::span<const std::uint8_t> bytes(member->buffer.get(), member->size);
        if (libdeflate_crc32(0, bytes.data(), bytes.size()) != member->crc) {
            job_.Fail(JobStatus::InternalError, out_.Path(),
                      QStringLiteral("a decoded piece changed before it was written"));
            return;
        }
        if (!out_.Append(bytes, error)) {
            job_.Fail(error);
            return;
        }
        if (!free_.Push(std::move(member->buffer)))
            return;
    }
}

std::optional<MemberBuffer> MemberWriter::FreeBuffer()
{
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
