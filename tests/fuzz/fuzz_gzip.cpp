// Fuzzes the gzip member reader with any stream, fed in chunks of a size the
// input chooses: every stream must end in End or Damaged, never in a crash,
// a hang or an unbounded allocation. The stream is read twice, once member
// after member and once as the job's decoder reads it, handing out members
// by the sizes their headers give (up to a few at a time, settled in
// order): both readings must agree on the outcome, the content and the
// time. The one-member decoder gets the stream as well.
#include "jobs/GzipMembers.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

using namespace coffrix;

namespace {

struct Reading {
    bool damaged = false;
    std::uint32_t crc = 0;  // of all the content
    std::uint64_t size = 0;
    std::int64_t consumed = 0;
    std::optional<MemberTime> time;
    bool operator==(const Reading&) const = default;
};

Reading Read(std::span<const std::uint8_t> stream, std::size_t chunk, std::size_t inFlight)
{
    // One reader and a few buffers for every input, as a job would keep
    // them for a stream: the fuzzer's time goes to decoding, not allocating.
    static GzipMemberReader reader;
    static MemberBuffer buffer;
    static MemberBuffer sizedOut(new std::uint8_t[kMaxMemberContent]);
    reader.Reset();
    std::deque<std::vector<std::uint8_t>> handed;
    Reading reading;
    std::size_t fed = 0;
    const auto take = [&](const std::uint8_t* content, std::size_t size) {
        reading.crc = libdeflate_crc32(reading.crc, content, size);
        reading.size += size;
    };
    const auto feed = [&] {
        const std::size_t n = std::min(chunk, stream.size() - fed);
        reader.Append(stream.subspan(fed, n));
        fed += n;
    };
    for (int steps = 0;; ++steps) {
        if (steps > 1'000'000)
            std::abort();  // no progress
        const bool ended = fed >= stream.size();
        auto sized = GzipMemberReader::Sized::None;
        while (handed.size() < inFlight) {
            std::vector<std::uint8_t> member;
            sized = reader.HandOut(ended, member);
            if (sized != GzipMemberReader::Sized::Member)
                break;
            handed.push_back(std::move(member));
        }
        if (sized == GzipMemberReader::Sized::NeedInput && ended)
            std::abort();  // nothing can be missing once the input has ended
        if (!handed.empty()) {
            if (sized == GzipMemberReader::Sized::NeedInput) {
                feed();
                continue;
            }
            const std::optional<std::size_t> n = DecodeMember(handed.front(), sizedOut.get(), kMaxMemberContent);
            handed.pop_front();
            if (n) {
                reader.Accept();
                take(sizedOut.get(), *n);
            } else {
                handed.clear();
                reader.Reject();
            }
            continue;
        }
        if (sized == GzipMemberReader::Sized::NeedInput) {
            feed();
            continue;
        }
        switch (reader.Next(ended, buffer)) {
        case GzipMemberReader::Step::Member:
            take(buffer.get(), reader.ContentSize());
            continue;
        case GzipMemberReader::Step::NeedInput:
            if (ended)
                std::abort();
            feed();
            continue;
        case GzipMemberReader::Step::End:
            reading.consumed = reader.Consumed();
            reading.time = reader.SourceTime();
            if (reading.consumed != static_cast<std::int64_t>(stream.size()))
                std::abort();  // a whole stream is all members
            return reading;
        case GzipMemberReader::Step::Damaged:
            if (reader.Consumed() > static_cast<std::int64_t>(stream.size()))
                std::abort();
            return {true, 0, 0, 0, std::nullopt};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] * 257u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    const Reading sequential = Read(stream, chunk, 0);
    if (Read(stream, chunk, 1 + data[0] % 4) != sequential)
        std::abort();  // sizes changed what the stream decodes to

    for (std::size_t at = 0; at < stream.size(); ++at)
        if (const auto header = ReadMemberHeader(stream.subspan(at)); header && header->length > stream.size() - at)
            std::abort();  // a header read past the bytes it was given

    static std::vector<std::uint8_t> out(1 << 16);
    if (const auto n = DecodeMember(stream, out.data(), out.size()); n && *n > out.size())
        std::abort();
    return 0;
}
