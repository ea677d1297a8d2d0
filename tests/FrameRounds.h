// Reads a whole stream of zstd frames with ZstdFrameReader the way a job
// will: the stream fed in chunks of `chunk` bytes, each data frame decoded
// with DecodeFrame as soon as it is cut from the stream. For the tests and
// the fuzz target.
#pragma once

#include "jobs/ZstdFrames.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace coffrix::test {

struct FramesReading {
    enum class End {
        End,       // every frame read and decoded
        Refused,   // by the reader or by a frame's decoding: `problem` says why
        Stuck,     // the reader wanted input after the stream had ended, or went round in circles
    };
    End end = End::Stuck;
    FramesProblem problem = FramesProblem::None;
    bool factsSeen = false;  // Facts came, once, before every frame
    FrameFacts facts;
    int frames = 0;
};

// `take(content, size)` gets each frame's content in stream order; `out`
// has room for kMaxFrameContent bytes.
template <class Take>
FramesReading ReadFrames(ZstdFrameReader& reader, std::span<const std::uint8_t> stream, std::size_t chunk,
                         std::uint8_t* out, Take take)
{
    FramesReading reading;
    std::size_t fed = 0;
    // Each round feeds a chunk or takes a step; a frame takes at least a
    // few bytes, so four rounds a byte means the reader is going nowhere.
    const std::size_t mostRounds = 4 * (stream.size() + 4);
    for (std::size_t rounds = 0; rounds < mostRounds; ++rounds) {
        const bool ended = fed >= stream.size();
        switch (reader.Next(ended)) {
        case ZstdFrameReader::Step::NeedInput: {
            if (ended)
                return reading;
            const std::size_t n = std::min(chunk, stream.size() - fed);
            reader.Append(stream.subspan(fed, n));
            fed += n;
            continue;
        }
        case ZstdFrameReader::Step::Facts:
            if (reading.factsSeen || reading.frames > 0)
                return reading;
            reading.factsSeen = true;
            reading.facts = reader.Facts();
            continue;
        case ZstdFrameReader::Step::Frame: {
            if (!reading.factsSeen || reader.ContentSize() > kMaxFrameContent)
                return reading;
            const FramesProblem problem = DecodeFrame(reader.Frame(), out, reader.ContentSize());
            if (problem != FramesProblem::None) {
                reading.end = FramesReading::End::Refused;
                reading.problem = problem;
                return reading;
            }
            ++reading.frames;
            take(out, reader.ContentSize());
            continue;
        }
        case ZstdFrameReader::Step::End:
            reading.end = FramesReading::End::End;
            return reading;
        case ZstdFrameReader::Step::Refused:
            reading.end = FramesReading::End::Refused;
            reading.problem = reader.Problem();
            return reading;
        }
    }
    return reading;
}

}  // namespace coffrix::test
