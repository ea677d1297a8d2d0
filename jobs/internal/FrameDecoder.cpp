#include "jobs/internal/FrameDecoder.h"

#include "jobs/ZstdFrames.h"

#include <libdeflate.h>

#include <vector>

namespace coffrix {
namespace {

// Frames handed out to be decoded hold a copy of their bytes each: while
// their bytes come to this much, no more are handed out (but always one).
constexpr std::size_t kInFlightBudget = std::size_t{16} << 20;
// Copies larger than this are not kept for reuse.
constexpr std::size_t kSpareLargest = kMaxFrameInput;

const char* Why(FramesProblem problem)
{
    switch (problem) {
    case FramesProblem::None:
        break;
    case FramesProblem::NoFactsFrame:
        return "its compressed form does not begin with its facts";
    case FramesProblem::FactsRecordPastEnd:
        return "a record of its facts runs past their end";
    case FramesProblem::UnknownContentKind:
        return "it holds a kind of content this version of Coffrix does not know";
    case FramesProblem::SkippableFrame:
        return "a frame that holds no data stands where data belongs";
    case FramesProblem::NotAFrame:
        return "its compressed form holds bytes that are not a frame";
    case FramesProblem::NoContentSize:
        return "a frame does not give its content size";
    case FramesProblem::ContentTooLarge:
        return "a frame holds more than a frame may";
    case FramesProblem::DictionaryId:
        return "a frame names a dictionary";
    case FramesProblem::NoChecksum:
        return "a frame has no checksum";
    case FramesProblem::WindowTooLarge:
        return "a frame asks for a window larger than a frame may";
    case FramesProblem::FrameTooLong:
        return "a frame runs on past the longest a frame may be";
    case FramesProblem::Truncated:
        return "its compressed form is cut short";
    case FramesProblem::NoDataFrame:
        return "its compressed form holds no data";
    case FramesProblem::BadChecksum:
        return "a frame does not match its checksum";
    case FramesProblem::WrongContent:
        return "a frame does not decode to what its header gives";
    }
    return "its compressed form does not decode";
}

}  // namespace

FrameDecoder::FrameDecoder(Job& job, MemberWriter& writer, JobStatus damaged, QByteArray path)
    : job_(job), writer_(writer), damaged_(damaged), path_(std::move(path)), input_(job, kQueued),
      spent_(job, kQueued), thread_(job, FaultSite::Decoder, [this] { Run(); })
{
}

FrameDecoder::~FrameDecoder()
{
    input_.Close();
    thread_.Join();
}

bool FrameDecoder::Push(Bytes chunk)
{
    return input_.Push(std::move(chunk));
}

void FrameDecoder::Close()
{
    input_.Close();
}

StreamFacts FrameDecoder::Finish()
{
    thread_.Join();
    return facts_;
}

// The decoder thread's state while it runs, and its steps.
struct FrameDecoder::Decoding {
    // A frame cut from the stream, and what it decoded to.
    struct Frame {
        Bytes bytes;
        MemberBuffer out;
        std::size_t size = 0;
        std::int64_t consumedAfter = 0;  // compressed bytes up to this frame's end
        FramesProblem problem = FramesProblem::None;
        std::uint32_t crc = 0;
    };

    explicit Decoding(FrameDecoder& decoder) : d(decoder), work(decoder.job_, FaultSite::DecodeWorker) {}

    FrameDecoder& d;
    ZstdFrameReader reader;
    OrderedWork<Frame> work;
    std::vector<Bytes> spare;  // copies of frames, for reuse
    std::size_t inFlight = 0;  // bytes of the frames handed out
    bool ended = false;

    bool Refuse(FramesProblem problem)
    {
        const bool newer = RefusalOf(problem) == FramesRefusal::NewerVersion && d.damaged_ == JobStatus::Damaged;
        return d.job_.Fail(newer ? JobStatus::NewerVersion : d.damaged_, d.path_, QString::fromLatin1(Why(problem)));
    }

    void Recycle(Bytes&& bytes)
    {
        if (spare.size() < d.job_.depth && bytes.capacity() <= kSpareLargest)
            spare.push_back(std::move(bytes));
    }

    // The oldest frame handed out, written once it decoded to its content.
    bool SettleOldest()
    {
        std::optional<Frame> done = work.TakeOldest();
        if (!done)
            return false;
        inFlight -= done->bytes.size();
        Recycle(std::move(done->bytes));
        if (done->problem != FramesProblem::None)
            return Refuse(done->problem);
        d.consumed_ = done->consumedAfter;
        return d.writer_.Write({std::move(done->out), done->size, done->crc});
    }

    // A buffer for the frame's content. With frames still out, one of
    // them is settled rather than waited on: only settling them may free
    // the buffer waited for.
    std::optional<MemberBuffer> TakeBuffer(std::size_t content)
    {
        for (;;) {
            std::optional<MemberBuffer> buffer =
                work.Empty() ? d.writer_.FreeBuffer(content) : d.writer_.TryFreeBuffer(content);
            if (buffer || work.Empty() || d.job_.Halted())
                return buffer;
            if (!SettleOldest())
                return std::nullopt;
        }
    }

    // The frame the reader holds, handed out to be decoded.
    bool HandOut()
    {
        while (!work.Empty() && (work.Full() || inFlight >= kInFlightBudget))
            if (!SettleOldest())
                return false;
        const std::span<const std::uint8_t> frame = reader.Frame();
        const std::size_t content = reader.ContentSize();
        std::optional<MemberBuffer> out = TakeBuffer(content);
        if (!out)
            return false;
        d.job_.FaultPoint(FaultSite::Decoder);
        Bytes bytes;
        if (!spare.empty()) {
            bytes = std::move(spare.back());
            spare.pop_back();
        }
        // Room for the largest frame at once: a copy that grew with each
        // larger frame would be mapped afresh, and its pages faulted in
        // again, every time. Pages past the frames seen are never touched.
        if (bytes.capacity() < frame.size())
            bytes.reserve(kMaxFrameInput);
        bytes.assign(frame.begin(), frame.end());
        inFlight += bytes.size();
        work.Submit([task = Frame{std::move(bytes), std::move(*out), content, reader.Consumed()}]() mutable {
            task.problem = DecodeFrame(task.bytes, task.out.get(), task.size);
            if (task.problem == FramesProblem::None)
                task.crc = libdeflate_crc32(0, task.out.get(), task.size);
            return std::move(task);
        });
        return true;
    }

    // The next piece of the stream, or its end; the frames already
    // decoded are written meanwhile. False once the job has halted.
    bool ReadInput()
    {
        while (!work.Empty() && work.OldestDone())
            if (!SettleOldest())
                return false;
        std::optional<Bytes> chunk = d.input_.Pop();
        if (chunk) {
            reader.Append(*chunk);
            d.spent_.TryPush(*chunk);
        } else if (d.job_.Halted()) {
            return false;
        } else {
            ended = true;
        }
        return true;
    }

    void Run()
    {
        for (;;) {
            switch (reader.Next(ended)) {
            case ZstdFrameReader::Step::NeedInput:
                if (!ReadInput())
                    return;
                break;
            case ZstdFrameReader::Step::Facts:
                if (reader.Facts().kind != ContentKind::File) {
                    // A folder's archive is for a folder job to restore;
                    // the check of a folder's .vlt only compares it.
                    if (d.damaged_ == JobStatus::Damaged) {
                        d.job_.Fail(JobStatus::NewerVersion, d.path_,
                                    QStringLiteral("it holds a folder, which this version of Coffrix cannot restore"));
                        return;
                    }
                    d.facts_.folder = true;
                }
                d.facts_.time = reader.Facts().time;
                break;
            case ZstdFrameReader::Step::Frame:
                if (!HandOut())
                    return;
                break;
            case ZstdFrameReader::Step::End:
                while (!work.Empty())
                    if (!SettleOldest())
                        return;
                d.consumed_ = reader.Consumed();
                d.writer_.Close();
                return;
            case ZstdFrameReader::Step::Refused:
                // A frame before the refusal that fails tells first.
                while (!work.Empty())
                    if (!SettleOldest())
                        return;
                Refuse(reader.Problem());
                return;
            }
        }
    }
};

void FrameDecoder::Run()
{
    Decoding decoding(*this);
    decoding.Run();
}

}  // namespace coffrix
