// Fuzzes the gzip member reader with any stream, fed in chunks of a size the
// input chooses: every stream must end in End or Damaged, never in a crash,
// a hang or an unbounded allocation. The stream is read twice, once member
// after member and once as the job's decoder reads it, handing out members
// by the sizes their headers give (up to a few at a time, settled in
// order): both readings must agree on the outcome, the content and the
// time. The one-member decoder gets the stream as well.
#include "jobs/GzipMembers.h"
#include "tests/ReaderRounds.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace coffrix;

namespace {

struct Reading {
    bool damaged = false;
    std::uint32_t crc = 0;  // of all the content
    std::uint64_t size = 0;
    std::int64_t consumed = 0;
    StreamFacts facts;
    bool operator==(const Reading&) const = default;
};

Reading Read(std::span<const std::uint8_t> stream, std::size_t chunk, std::size_t inFlight)
{
    // One reader and a few buffers for every input, as a job would keep
    // them for a stream: the fuzzer's time goes to decoding, not allocating.
    static GzipMemberReader reader;
    static MemberBuffer buffer;
    static MemberBuffer sizedOut = NewMemberBuffer();
    reader.Reset();
    Reading reading;
    const auto take = [&](const std::uint8_t* content, std::size_t size, bool) {
        reading.crc = libdeflate_crc32(reading.crc, content, size);
        reading.size += size;
    };
    switch (test::ReadInRounds(reader, buffer, sizedOut.get(), stream, chunk, inFlight, take)) {
    case test::ReadEnd::End:
        reading.consumed = reader.Consumed();
        reading.facts = reader.Facts();
        if (reading.consumed != static_cast<std::int64_t>(stream.size()))
            std::abort();  // a whole stream is all members
        return reading;
    case test::ReadEnd::Damaged:
        if (reader.Consumed() > static_cast<std::int64_t>(stream.size()))
            std::abort();
        return {true, 0, 0, 0, {}};
    case test::ReadEnd::MissingAtEnd:  // nothing can be missing once the input has ended
    case test::ReadEnd::Stuck:
        break;
    }
    std::abort();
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
