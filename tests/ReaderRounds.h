// Reads a whole gzip stream with GzipMemberReader the way the job's decoder
// does, for the tests and the fuzz target: the stream is fed in chunks of
// `chunk` bytes; with `inFlight` > 0, members that give their sizes are
// handed out up to that many at a time and decoded when settled, oldest
// first, as workers would; the rest is read member after member.
#pragma once

#include "jobs/GzipMembers.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace coffrix::test {

enum class ReadEnd {
    End,           // every member read; the reader says where it stopped
    Damaged,
    MissingAtEnd,  // the reader wanted input after the stream had ended
    Stuck,         // far more rounds than the stream could need
};

// `take(content, size, sized)` gets each member's content in stream order.
// `out` holds kMaxMemberContent bytes for members decoded by their sizes.
template <class Take>
ReadEnd ReadInRounds(GzipMemberReader& reader, MemberBuffer& buffer, std::uint8_t* out,
                     std::span<const std::uint8_t> stream, std::size_t chunk, std::size_t inFlight, Take take)
{
    std::deque<Bytes> handed;
    std::size_t fed = 0;
    const auto feed = [&] {
        const std::size_t n = std::min(chunk, stream.size() - fed);
        reader.Append(stream.subspan(fed, n));
        fed += n;
    };
    // Each round feeds a chunk, settles a member or reads one; a member
    // takes at least 18 bytes and is handed out again only after one before
    // it was rejected. A reader that needs four rounds a byte is going
    // nowhere.
    const std::size_t mostRounds = 4 * (stream.size() + 2);
    for (std::size_t rounds = 0; rounds < mostRounds; ++rounds) {
        const bool ended = fed >= stream.size();
        auto sized = GzipMemberReader::Sized::None;
        while (handed.size() < inFlight) {
            Bytes member;
            sized = reader.HandOut(ended, member);
            if (sized != GzipMemberReader::Sized::Member)
                break;
            handed.push_back(std::move(member));
        }
        if (sized == GzipMemberReader::Sized::NeedInput) {
            if (ended)
                return ReadEnd::MissingAtEnd;
            feed();
            continue;
        }
        if (!handed.empty()) {
            const std::optional<std::size_t> n = DecodeMember(handed.front(), out, kMaxMemberContent);
            handed.pop_front();
            if (n) {
                reader.Accept();
                take(out, *n, true);
            } else {
                handed.clear();
                reader.Reject();
            }
            continue;
        }
        switch (reader.Next(ended, buffer)) {
        case GzipMemberReader::Step::Member:
            take(buffer.get(), reader.ContentSize(), false);
            continue;
        case GzipMemberReader::Step::NeedInput:
            if (ended)
                return ReadEnd::MissingAtEnd;
            feed();
            continue;
        case GzipMemberReader::Step::End:
            return ReadEnd::End;
        case GzipMemberReader::Step::Damaged:
            return ReadEnd::Damaged;
        }
    }
    return ReadEnd::Stuck;
}

}  // namespace coffrix::test
