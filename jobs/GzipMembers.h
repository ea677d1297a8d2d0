// The compressed form: a gzip stream of one or more members, one member per
// piece of the source, so pieces can be compressed in parallel and decoded
// one at a time with memory bounded by the largest piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace coffrix {

// The piece size this writer uses; readers accept any piece size the format
// allows, up to kMaxMemberContent.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMemberContent = std::size_t{8} << 20;

// One piece as one gzip member in `member` (resized to fit): deflate level
// 6, no name, time 0. A piece that a quick probe shows will not shrink is
// stored instead, which saves the level-6 search on data that is already
// compressed or random.
void CompressMember(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& member);

// Decodes a stream holding exactly one member into `out` (room for
// `capacity` bytes). Returns the content size, or nothing when the bytes are
// not exactly one whole, intact member that fits.
std::optional<std::size_t> DecodeMember(std::span<const std::uint8_t> member, std::uint8_t* out,
                                        std::size_t capacity);

// Room for the largest member content, left uninitialised: only the pages a
// member fills are ever touched.
using MemberBuffer = std::unique_ptr<std::uint8_t[]>;

// Decodes a gzip stream member by member from input handed in as it comes,
// when the members' boundaries are not known in advance. A truncated member,
// a CRC-32 or length mismatch, a member larger than the format allows, a
// stream with no member and any byte after the last member all make the
// stream damaged.
class GzipMemberReader {
public:
    enum class Step { NeedInput, Member, End, Damaged };

    void Append(std::span<const std::uint8_t> input);

    // Makes the reader ready for another stream, keeping its buffer.
    void Reset();

    // Decodes the next member into `out` (allocated if empty) once enough
    // input is at hand; `inputEnded` says no more will come. After Member,
    // ContentSize() bytes of `out` hold the member's content.
    Step Next(bool inputEnded, MemberBuffer& out);
    std::size_t ContentSize() const { return contentSize_; }
    // The CRC-32 the member's trailer gives for its content.
    std::uint32_t ContentCrc() const { return contentCrc_; }

    // Compressed bytes taken up by the members decoded so far.
    std::int64_t Consumed() const { return consumed_; }
    // Why the stream is damaged, once Next has said so.
    const char* Problem() const { return problem_; }

private:
    static constexpr std::size_t kFirstTry = kPieceSize + kPieceSize / 8;
    std::vector<std::uint8_t> in_;
    std::size_t start_ = 0;
    std::size_t nextTry_ = kFirstTry;
    std::size_t contentSize_ = 0;
    std::uint32_t contentCrc_ = 0;
    std::int64_t consumed_ = 0;
    std::int64_t members_ = 0;
    const char* problem_ = "";
};

}  // namespace coffrix
