#include "jobs/internal/StreamDecoder.h"

#include <vector>

namespace coffrix {

StreamDecoder::StreamDecoder(Job& job, MemberWriter& writer, JobStatus damaged, QByteArray path)
    : job_(job), writer_(writer), damaged_(damaged), path_(std::move(path)), input_(job, kQueued),
      spent_(job, kQueued), thread_(job, FaultSite::Decoder, [this] { Run(); })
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

std::optional<MemberTime> StreamDecoder::Finish()
{
    thread_.Join();
    return time_;
}

void StreamDecoder::Run()
{
    // A member cut from the stream by its size, and what it decoded to.
    struct Sized {
        Bytes member;
        MemberBuffer out;
        std::optional<std::size_t> size;  // set only when it decoded to exactly its size
    };
    GzipMemberReader reader;
    OrderedWork<Sized> work(job_, FaultSite::DecodeWorker);
    std::vector<MemberBuffer> stash;  // buffers back from members that did not count
    std::vector<Bytes> spare;         // copies of members, for reuse
    bool ended = false;

    const auto takeBuffer = [&]() -> std::optional<MemberBuffer> {
        if (stash.empty())
            return writer_.FreeBuffer();
        MemberBuffer buffer = std::move(stash.back());
        stash.pop_back();
        return buffer;
    };
    const auto recycle = [&](Bytes&& bytes) {
        if (spare.size() < job_.depth)
            spare.push_back(std::move(bytes));
    };
    // The oldest member handed out: written if it decoded to its size;
    // otherwise the members after it were cut at the wrong places too, and
    // the reader goes back to its start.
    const auto settleOldest = [&] {
        std::optional<Sized> done = work.TakeOldest();
        if (!done)
            return false;
        if (done->size) {
            reader.Accept();
            consumed_ = reader.Consumed();
            const std::uint32_t crc = TrailerCrc(done->member);
            recycle(std::move(done->member));
            return writer_.Write({std::move(done->out), *done->size, crc});
        }
        stash.push_back(std::move(done->out));
        recycle(std::move(done->member));
        while (!work.Empty()) {
            std::optional<Sized> later = work.TakeOldest();
            if (!later)
                return false;
            stash.push_back(std::move(later->out));
            recycle(std::move(later->member));
        }
        reader.Reject();
        return true;
    };

    for (;;) {
        GzipMemberReader::Sized next = GzipMemberReader::Sized::None;
        while (!work.Full()) {
            Bytes bytes;
            if (!spare.empty()) {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
            next = reader.HandOut(ended, bytes);
            if (next != GzipMemberReader::Sized::Member) {
                recycle(std::move(bytes));
                break;
            }
            std::optional<MemberBuffer> out = takeBuffer();
            if (!out)
                return;
            work.Submit([task = Sized{std::move(bytes), std::move(*out), {}}]() mutable {
                task.size = DecodeMember(task.member, task.out.get(), kMaxMemberContent);
                return std::move(task);
            });
        }

        if (!work.Empty()) {
            // Results are taken as they come; only a member still short of
            // its bytes waits for input first.
            if (next != GzipMemberReader::Sized::NeedInput || work.OldestDone()) {
                if (!settleOldest())
                    return;
                continue;
            }
        } else if (next == GzipMemberReader::Sized::None) {
            std::optional<MemberBuffer> out = takeBuffer();
            if (!out)
                return;
            const GzipMemberReader::Step step = reader.Next(ended, *out);
            if (step == GzipMemberReader::Step::Member) {
                consumed_ = reader.Consumed();
                if (!writer_.Write({std::move(*out), reader.ContentSize(), reader.ContentCrc()}))
                    return;
                continue;
            }
            stash.push_back(std::move(*out));
            if (step == GzipMemberReader::Step::End) {
                time_ = reader.SourceTime();
                writer_.Close();
                return;
            }
            if (step == GzipMemberReader::Step::Damaged) {
                job_.Fail(damaged_, path_, QString::fromLatin1(reader.Problem()));
                return;
            }
        }

        // Buffers whose bytes have all been read go back to the job's
        // thread (or are dropped, when it has enough).
        while (std::optional<Bytes> spent = reader.TakeSpent())
            if (!spent_.TryPush(*spent))
                break;
        std::optional<Bytes> chunk = input_.Pop();
        if (chunk)
            reader.Append(std::move(*chunk));
        else if (job_.Halted())
            return;
        else
            ended = true;
    }
}

}  // namespace coffrix
