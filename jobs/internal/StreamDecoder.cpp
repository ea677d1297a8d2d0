#include "jobs/internal/StreamDecoder.h"

#include <algorithm>
#include <vector>

namespace coffrix {
namespace {

// Members handed out to be decoded hold a copy of their bytes each: while
// their bytes come to this much, no more are handed out (but always one).
constexpr std::size_t kInFlightBudget = std::size_t{8} << 20;
// Copies larger than this are not kept for reuse.
constexpr std::size_t kSpareLargest = std::size_t{2} << 20;

// What a whole member's trailer says its content holds (ISIZE).
std::uint32_t ContentSizeOf(const Bytes& member)
{
    const std::uint8_t* isize = member.data() + member.size() - 4;
    return std::uint32_t{isize[0]} | std::uint32_t{isize[1]} << 8 | std::uint32_t{isize[2]} << 16
        | std::uint32_t{isize[3]} << 24;
}

}  // namespace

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

StreamFacts StreamDecoder::Finish()
{
    thread_.Join();
    return facts_;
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
    std::size_t inFlight = 0;         // bytes of the members handed out
    std::size_t largest = kPieceSize;  // the largest member content seen
    bool ended = false;

    // A buffer for the next member; without `wait`, nothing rather than a
    // wait, for a decoder that still has members to settle must not wait
    // for a buffer only settling them could free.
    const auto takeBuffer = [&](bool wait) -> std::optional<MemberBuffer> {
        if (stash.empty())
            return wait ? writer_.FreeBuffer(largest) : writer_.TryFreeBuffer(largest);
        MemberBuffer buffer = std::move(stash.back());
        stash.pop_back();
        return buffer;
    };
    const auto recycle = [&](Bytes&& bytes) {
        if (spare.size() < job_.depth && bytes.capacity() <= kSpareLargest)
            spare.push_back(std::move(bytes));
    };
    // The oldest member handed out: written if it decoded to its size;
    // otherwise the members after it were cut at the wrong places too, and
    // the reader goes back to its start.
    const auto settleOldest = [&] {
        std::optional<Sized> done = work.TakeOldest();
        if (!done)
            return false;
        inFlight -= done->member.size();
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
            inFlight -= later->member.size();
            stash.push_back(std::move(later->out));
            recycle(std::move(later->member));
        }
        reader.Reject();
        return true;
    };

    for (;;) {
        GzipMemberReader::Sized next = GzipMemberReader::Sized::None;
        while (!work.Full() && inFlight < kInFlightBudget) {
            std::optional<MemberBuffer> out = takeBuffer(work.Empty());
            if (!out) {
                if (job_.Halted())
                    return;
                break;  // the oldest member frees one once it is settled
            }
            job_.FaultPoint(FaultSite::Decoder);
            Bytes bytes;
            if (!spare.empty()) {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
            next = reader.HandOut(ended, bytes);
            if (next != GzipMemberReader::Sized::Member) {
                recycle(std::move(bytes));
                stash.push_back(std::move(*out));
                break;
            }
            inFlight += bytes.size();
            largest = std::max(largest, static_cast<std::size_t>(ContentSizeOf(bytes)));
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
            std::optional<MemberBuffer> out = takeBuffer(true);
            if (!out)
                return;
            const GzipMemberReader::Step step = reader.Next(ended, *out);
            if (step == GzipMemberReader::Step::Member) {
                largest = std::max(largest, reader.ContentSize());
                consumed_ = reader.Consumed();
                if (!writer_.Write({std::move(*out), reader.ContentSize(), reader.ContentCrc()}))
                    return;
                continue;
            }
            stash.push_back(std::move(*out));
            if (step == GzipMemberReader::Step::End) {
                facts_ = reader.Facts();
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
