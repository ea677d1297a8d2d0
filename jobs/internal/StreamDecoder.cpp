#include "jobs/internal/StreamDecoder.h"

#include "jobs/internal/LittleEndian.h"

#include <algorithm>
#include <vector>

namespace coffrix {
namespace {

// Members handed out to be decoded hold a copy of their bytes each: while
// their bytes come to this much, no more are handed out (but always one).
constexpr std::size_t kInFlightBudget = std::size_t{8} << 20;
// Copies larger than this are not kept for reuse.
constexpr std::size_t kSpareLargest = std::size_t{2} << 20;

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

// The decoder thread's state while it runs, and the steps of its loop.
struct StreamDecoder::Decoding {
    // A member cut from the stream by its size, and what it decoded to.
    struct Sized {
        Bytes member;
        MemberBuffer out;
        std::optional<std::size_t> size;  // set only when it decoded to exactly its size
    };
    // What the loop does after a step.
    enum class Then { Again, ReadInput, Stop };

    explicit Decoding(StreamDecoder& decoder) : d(decoder), work(decoder.job_, FaultSite::DecodeWorker) {}

    StreamDecoder& d;
    GzipMemberReader reader;
    OrderedWork<Sized> work;
    std::vector<MemberBuffer> stash;   // buffers back from members that did not count
    std::vector<Bytes> spare;          // copies of members, for reuse
    std::size_t inFlight = 0;          // bytes of the members handed out
    std::size_t largest = kPieceSize;  // the largest member content seen
    bool ended = false;

    // A buffer for the next member; without `wait`, nothing rather than a
    // wait, for a decoder that still has members to settle must not wait
    // for a buffer only settling them could free.
    std::optional<MemberBuffer> TakeBuffer(bool wait)
    {
        if (stash.empty())
            return wait ? d.writer_.FreeBuffer(largest) : d.writer_.TryFreeBuffer(largest);
        MemberBuffer buffer = std::move(stash.back());
        stash.pop_back();
        return buffer;
    }

    void Recycle(Bytes&& bytes)
    {
        if (spare.size() < d.job_.depth && bytes.capacity() <= kSpareLargest)
            spare.push_back(std::move(bytes));
    }

    // Hands out the members whose size is known, while workers, budget and
    // buffers allow; nothing once the job has halted, else what the reader
    // had next.
    std::optional<GzipMemberReader::Sized> HandOut()
    {
        GzipMemberReader::Sized next = GzipMemberReader::Sized::None;
        while (!work.Full() && inFlight < kInFlightBudget) {
            std::optional<MemberBuffer> out = TakeBuffer(work.Empty());
            if (!out) {
                if (d.job_.Halted())
                    return std::nullopt;
                break;  // the oldest member frees one once it is settled
            }
            d.job_.FaultPoint(FaultSite::Decoder);
            Bytes bytes;
            if (!spare.empty()) {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
            next = reader.HandOut(ended, bytes);
            if (next != GzipMemberReader::Sized::Member) {
                Recycle(std::move(bytes));
                stash.push_back(std::move(*out));
                break;
            }
            inFlight += bytes.size();
            largest = std::max(largest, static_cast<std::size_t>(GetLe(bytes.data() + bytes.size() - 4, 4)));
            work.Submit([task = Sized{std::move(bytes), std::move(*out), {}}]() mutable {
                task.size = DecodeMember(task.member, task.out.get(), kMaxMemberContent);
                return std::move(task);
            });
        }
        return next;
    }

    // The oldest member handed out: written if it decoded to its size;
    // otherwise the members after it were cut at the wrong places too, and
    // the reader goes back to its start.
    bool SettleOldest()
    {
        std::optional<Sized> done = work.TakeOldest();
        if (!done)
            return false;
        inFlight -= done->member.size();
        if (done->size) {
            reader.Accept();
            d.consumed_ = reader.Consumed();
            const std::uint32_t crc = TrailerCrc(done->member);
            Recycle(std::move(done->member));
            return d.writer_.Write({std::move(done->out), *done->size, crc});
        }
        stash.push_back(std::move(done->out));
        Recycle(std::move(done->member));
        while (!work.Empty()) {
            std::optional<Sized> later = work.TakeOldest();
            if (!later)
                return false;
            inFlight -= later->member.size();
            stash.push_back(std::move(later->out));
            Recycle(std::move(later->member));
        }
        reader.Reject();
        return true;
    }

    // With nothing handed out, the next member decoded here, as the stream
    // goes; the end of the stream, or a stream that does not decode.
    Then DecodeInPlace()
    {
        std::optional<MemberBuffer> out = TakeBuffer(true);
        if (!out)
            return Then::Stop;
        const GzipMemberReader::Step step = reader.Next(ended, *out);
        if (step == GzipMemberReader::Step::Member) {
            largest = std::max(largest, reader.ContentSize());
            d.consumed_ = reader.Consumed();
            const bool written = d.writer_.Write({std::move(*out), reader.ContentSize(), reader.ContentCrc()});
            return written ? Then::Again : Then::Stop;
        }
        stash.push_back(std::move(*out));
        if (step == GzipMemberReader::Step::End) {
            d.facts_ = reader.Facts();
            d.writer_.Close();
            return Then::Stop;
        }
        if (step == GzipMemberReader::Step::Damaged) {
            d.job_.Fail(d.damaged_, d.path_, QString::fromLatin1(reader.Problem()));
            return Then::Stop;
        }
        return Then::ReadInput;
    }

    // After members were handed out: results are taken as they come; only
    // a member still short of its bytes waits for input first.
    Then Settle(GzipMemberReader::Sized next)
    {
        if (!work.Empty()) {
            if (next != GzipMemberReader::Sized::NeedInput || work.OldestDone())
                return SettleOldest() ? Then::Again : Then::Stop;
            return Then::ReadInput;
        }
        return next == GzipMemberReader::Sized::None ? DecodeInPlace() : Then::ReadInput;
    }

    // Buffers whose bytes have all been read go back to the job's thread
    // (or are dropped, when it has enough); then the next piece of the
    // stream, or its end. False once the job has halted.
    bool ReadInput()
    {
        while (std::optional<Bytes> spent = reader.TakeSpent())
            if (!d.spent_.TryPush(*spent))
                break;
        std::optional<Bytes> chunk = d.input_.Pop();
        if (chunk)
            reader.Append(std::move(*chunk));
        else if (d.job_.Halted())
            return false;
        else
            ended = true;
        return true;
    }
};

void StreamDecoder::Run()
{
    Decoding decoding(*this);
    for (;;) {
        const std::optional<GzipMemberReader::Sized> next = decoding.HandOut();
        if (!next)
            return;
        const Decoding::Then then = decoding.Settle(*next);
        if (then == Decoding::Then::Stop || (then == Decoding::Then::ReadInput && !decoding.ReadInput()))
            return;
    }
}

}  // namespace coffrix
