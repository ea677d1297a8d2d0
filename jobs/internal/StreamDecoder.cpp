#include "jobs/internal/StreamDecoder.h"

namespace coffrix {

StreamDecoder::StreamDecoder(Job& job, MemberWriter& writer)
    : job_(job), writer_(writer), input_(job, kQueued), thread_(job, FaultSite::Decoder, [this] { Run(); })
{
}

StreamDecoder::~StreamDecoder()
{
    input_.Close();
    thread_.Join();
}

bool StreamDecoder::Push(Bytes chunk)
{
    return input_.Push(std::move(chunk));
}

void StreamDecoder::Close()
{
    input_.Close();
}

void StreamDecoder::Run()
{
    GzipMemberReader reader;
    std::optional<MemberBuffer> buffer;
    bool ended = false;
    for (;;) {
        if (!buffer && !(buffer = writer_.FreeBuffer()))
            return;
        switch (reader.Next(ended, *buffer)) {
        case GzipMemberReader::Step::Member:
            consumed_ = reader.Consumed();
            if (!writer_.Write({std::move(*buffer), reader.ContentSize(), reader.ContentCrc()}))
                return;
            buffer.reset();
            continue;
        case GzipMemberReader::Step::NeedInput:
            break;
        case GzipMemberReader::Step::End:
            writer_.Close();
            return;
        case GzipMemberReader::Step::Damaged:
            job_.Fail(JobStatus::Damaged, job_.outcome.chosen, QString::fromLatin1(reader.Problem()));
            return;
        }
        std::optional<Bytes> chunk = input_.Pop();
        if (chunk)
            reader.Append(*chunk);
        else if (job_.Halted())
            return;
        else
            ended = true;
    }
}

}  // namespace coffrix
