// Fuzzes the reader of zstd frames with any stream, fed in chunks of a size
// the input's first byte chooses: every stream must end in End or a
// refusal, never in a crash, a hang or an allocation past the largest
// frame. Read once in those chunks and once whole, it must give the same
// outcome, facts and content both times. The frame check and the frame
// decoder get the stream as well, as it stands.
#include "jobs/ZstdFrames.h"
#include "tests/FrameRounds.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace coffrix;

namespace {

struct Reading {
    test::FramesReading::End end = test::FramesReading::End::Stuck;
    FramesProblem problem = FramesProblem::None;
    bool factsSeen = false;
    FrameFacts facts;
    int frames = 0;
    std::uint32_t crc = 0;  // of all the content
    std::uint64_t size = 0;
    bool operator==(const Reading&) const = default;
};

// One buffer of the largest frame's content for every input, as a worker
// would keep it.
std::uint8_t* Out()
{
    static std::vector<std::uint8_t> out(kMaxFrameContent);
    return out.data();
}

Reading Read(std::span<const std::uint8_t> stream, std::size_t chunk)
{
    static ZstdFrameReader reader;
    reader.Reset();
    Reading reading;
    const test::FramesReading r = test::ReadFrames(reader, stream, chunk, Out(), [&](const std::uint8_t* content, std::size_t n) {
        reading.crc = libdeflate_crc32(reading.crc, content, n);
        reading.size += n;
    });
    if (r.end == test::FramesReading::End::Stuck)
        std::abort();  // nothing can be missing once the input has ended
    if (reader.Consumed() > static_cast<std::int64_t>(stream.size()))
        std::abort();
    if (r.end == test::FramesReading::End::End && reader.Consumed() != static_cast<std::int64_t>(stream.size()))
        std::abort();  // a whole stream is all frames
    reading.end = r.end;
    reading.problem = r.problem;
    reading.factsSeen = r.factsSeen;
    reading.facts = r.facts;
    reading.frames = r.frames;
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] * 257u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    if (Read(stream, chunk) != Read(stream, stream.size() + 1))
        std::abort();  // how the input came changed what it reads as

    const FrameLook look = LookAtFrame(stream, true);
    if (look.status == FrameLook::Status::Frame) {
        if (look.length > stream.size() || look.contentSize > kMaxFrameContent)
            std::abort();
        DecodeFrame(stream.first(look.length), Out(), look.contentSize);
    }
    DecodeFrame(stream, Out(), kMaxFrameContent);
    return 0;
}
