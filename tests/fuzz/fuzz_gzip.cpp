// Fuzzes the gzip member reader with any stream, fed in chunks of a size the
// input chooses: every stream must end in End or Damaged, never in a crash,
// a hang or an unbounded allocation. The one-member decoder gets the same.
#include "jobs/GzipMembers.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace coffrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] * 257u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    // One reader and one buffer for every input, as a job would keep them
    // for a stream: the fuzzer's time goes to decoding, not to allocating.
    static GzipMemberReader reader;
    static MemberBuffer buffer;
    reader.Reset();
    std::size_t fed = 0, decoded = 0;
    for (int steps = 0;; ++steps) {
        if (steps > 1'000'000)
            std::abort();  // no progress
        const bool ended = fed >= stream.size();
        switch (reader.Next(ended, buffer)) {
        case GzipMemberReader::Step::Member:
            decoded += reader.ContentSize();
            continue;
        case GzipMemberReader::Step::NeedInput: {
            if (ended)
                std::abort();  // nothing can be missing once the input has ended
            const std::size_t take = std::min(chunk, stream.size() - fed);
            reader.Append(stream.subspan(fed, take));
            fed += take;
            continue;
        }
        case GzipMemberReader::Step::End:
        case GzipMemberReader::Step::Damaged:
            break;
        }
        break;
    }
    if (reader.Consumed() > static_cast<std::int64_t>(stream.size()))
        std::abort();

    static std::vector<std::uint8_t> out(1 << 16);
    if (const auto n = DecodeMember(stream, out.data(), out.size()); n && *n > out.size())
        std::abort();
    (void)decoded;
    return 0;
}
