// The compressed form: a gzip stream of one or more members, one member per
// piece of the source, so pieces can be compressed in parallel and decoded
// one at a time with memory bounded by the largest piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace coffrix {

// The piece size this writer uses; readers accept any piece size the format
// allows, up to kMaxMemberContent.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMemberContent = std::size_t{8} << 20;

// One piece as one gzip member: deflate level 6, no name, time 0. A piece
// that a quick probe shows will not shrink is stored instead, which saves
// the level-6 search on data that is already compressed or random.
std::vector<std::uint8_t> CompressMember(std::span<const std::uint8_t> piece);

// Decodes a gzip stream member by member from input handed in as it comes.
// A truncated member, a CRC-32 or length mismatch, a member larger than the
// format allows, a stream with no member and any byte after the last member
// all make the stream damaged.
class GzipMemberReader {
public:
    enum class Step { NeedInput, Member, End, Damaged };

    GzipMemberReader();
    ~GzipMemberReader();
    GzipMemberReader(const GzipMemberReader&) = delete;
    GzipMemberReader& operator=(const GzipMemberReader&) = delete;

    void Append(std::span<const std::uint8_t> input);

    // Decodes the next member once enough input is at hand; `inputEnded`
    // says no more will come. After Member, Content() holds the member's
    // bytes until the next call.
    Step Next(bool inputEnded);
    std::span<const std::uint8_t> Content() const { return {out_.get(), contentSize_}; }

    // Compressed bytes taken up by the members decoded so far.
    std::int64_t Consumed() const { return consumed_; }
    // Why the stream is damaged, once Next has said so.
    const char* Problem() const { return problem_; }

private:
    struct Decompressor;
    std::unique_ptr<Decompressor> decompressor_;
    std::vector<std::uint8_t> in_;
    std::size_t start_ = 0;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t contentSize_ = 0;
    std::int64_t consumed_ = 0;
    std::int64_t members_ = 0;
    const char* problem_ = "";
};

}  // namespace coffrix
