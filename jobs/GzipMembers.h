// The compressed form: a gzip stream of one or more members, one member per
// piece of the source, so pieces can be compressed in parallel. Each member
// of ours records its own size in its header (the CS subfield), so a reader
// can cut the stream into members before decoding any and decode them in
// parallel too; the first also records the source's modification time (CT).
// Members without sizes, or with sizes that prove wrong, decode one after
// another. Either way memory is bounded by a few of the largest members.
#pragma once

#include "jobs/WipedBytes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace coffrix {

// The piece size this writer uses; readers accept any piece size the format
// allows, up to kMaxMemberContent.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 20;
inline constexpr std::size_t kMaxMemberContent = std::size_t{8} << 20;

// A source's modification time as the CT subfield records it.
struct MemberTime {
    std::int64_t seconds = 0;       // since 1970-01-01 00:00:00 UTC
    std::uint32_t nanoseconds = 0;  // 0 .. 999999999
    bool operator==(const MemberTime&) const = default;
};

// What the stream tells about its source beside the source's bytes: our
// subfields of the first member's header. Each is optional, and a reader
// that does not know a subfield skips it. A new fact is a field here,
// written by CompressMember and read by ReadMemberHeader; the job stages
// carry the whole, and the file jobs take it from the source and give it
// to the restored file.
struct StreamFacts {
    std::optional<MemberTime> time;  // CT: the source's modification time
    bool folder = false;             // CK = 1: a folder's pax archive (zstd frames only)
    bool operator==(const StreamFacts&) const = default;
};

// One piece as one gzip member in `member` (resized to fit): libdeflate's
// level 5, whose ratio matches zlib's level 6 (docs/PERFORMANCE.md), under
// our header, which gives the member's size (CS) and `facts` (given to the
// first member only). A piece that a quick probe shows will not shrink is
// stored instead, which saves the deflate search on data that is already
// compressed or random.
void CompressMember(std::span<const std::uint8_t> piece, Bytes& member,
                    const StreamFacts& facts = {});

// The most bytes the compressed form of a source of `sourceSize` bytes can
// take when cut into pieces of `pieceSize`: every member at its worst --
// deflate's worst-case growth over its piece (stored blocks, a few bytes
// per 64 KiB) under a header with all our subfields, and its trailer.
std::int64_t CompressedBound(std::int64_t sourceSize, std::size_t pieceSize = kPieceSize);

// Decodes a stream holding exactly one member into `out` (room for
// `capacity` bytes). Returns the content size, or nothing when the bytes are
// not exactly one whole, intact member that fits.
std::optional<std::size_t> DecodeMember(std::span<const std::uint8_t> member, std::uint8_t* out,
                                        std::size_t capacity);

// What a member's header says through our subfields.
struct MemberHeader {
    std::size_t length = 0;              // the fixed header and the extra field
    std::optional<std::uint32_t> size;   // CS: the whole member's size, a hint only
    StreamFacts facts;                   // those that are valid
};

// Reads the header of the member that `bytes` starts with. Nothing while
// `bytes` may be too short to hold the fixed header and extra field; a
// header without an extra field, or not a gzip header at all, gives no
// subfields (the decoder judges the member). Unknown subfields and ours
// with another length are skipped; an extra field whose subfields do not
// fill it exactly is not trusted at all.
std::optional<MemberHeader> ReadMemberHeader(std::span<const std::uint8_t> bytes);

// The CRC-32 of the member's content, from its trailer.
std::uint32_t TrailerCrc(std::span<const std::uint8_t> member);

// Room for the largest member content, mapped afresh and left untouched:
// only the pages a member fills are ever touched (large pages, where the
// system grants them), and unmapping it gives
// them back to the system, so that nothing of what it held stays with the
// program.
struct UnmapMemberBuffer {
    void operator()(std::uint8_t* buffer) const noexcept;
};
using MemberBuffer = std::unique_ptr<std::uint8_t[], UnmapMemberBuffer>;
// Throws std::bad_alloc when no memory can be had.
MemberBuffer NewMemberBuffer();

// Cuts a gzip stream, handed in as it comes, into members. Members whose
// headers give a size are handed out as bytes for the caller to decode
// (in parallel, elsewhere), and count as read only once the caller says
// that they decoded to exactly that size; the others are decoded here one
// after another. A truncated member, a CRC-32 or length mismatch, a member
// larger than the format allows, a stream with no member and any byte
// after the last member all make the stream damaged.
//
// The caller's round: HandOut while it has room; settle the oldest member
// handed out with Accept (decoded to exactly its size) or Reject (anything
// else: every member handed out is then forgotten, after the caller has
// dropped them); when HandOut says None and nothing is handed out, Next.
class GzipMemberReader {
public:
    enum class Step { NeedInput, Member, End, Damaged };
    enum class Sized { Member, NeedInput, None };

    // The next input, taken over without a copy.
    void Append(Bytes&& input);
    void Append(std::span<const std::uint8_t> input);
    // An input buffer whose bytes have all been read, for reuse.
    std::optional<Bytes> TakeSpent();

    // Makes the reader ready for another stream, keeping its line buffer.
    void Reset();

    // Copies the next member after those handed out into `member` when its
    // header gives a size that fits the stream. NeedInput: more input may
    // show it. None: no member can be handed out before those handed out
    // are settled, and once they are, the next one is for Next.
    Sized HandOut(bool inputEnded, Bytes& member);
    void Accept();
    void Reject();

    // With nothing handed out: decodes the next member into `out`
    // (allocated if empty) once enough input is at hand; `inputEnded` says
    // no more will come. After Member, ContentSize() bytes of `out` hold
    // the member's content.
    Step Next(bool inputEnded, MemberBuffer& out);
    std::size_t ContentSize() const { return contentSize_; }
    // The CRC-32 the member's trailer gives for its content.
    std::uint32_t ContentCrc() const { return contentCrc_; }

    // Compressed bytes taken up by the members read so far.
    std::int64_t Consumed() const { return consumed_; }
    // What the first member's header tells, once it has been seen.
    const StreamFacts& Facts() const { return facts_; }
    // Why the stream is damaged, once Next has said so.
    const char* Problem() const { return problem_; }

private:
    static constexpr std::size_t kFirstTry = kPieceSize + kPieceSize / 8;
    void SawHeader(const MemberHeader& header, std::size_t at);
    // Appends `n` bytes from `offset` past the read position to `out`.
    void Gather(std::size_t offset, std::size_t n, Bytes& out) const;
    // Moves the read position on by `n` bytes.
    void Skip(std::size_t n);
    // Makes every byte held lie in line_, for libdeflate.
    void Linearise();
    void Release(Bytes&& input);

    // The unread input: first line_ from lineAt_ on, then the inputs as
    // they came, the first from chunkAt_ on. Bytes are copied into line_
    // only when Next needs them in one piece; a member handed out is
    // copied straight from wherever its bytes are.
    Bytes line_;
    std::size_t lineAt_ = 0;
    std::deque<Bytes> chunks_;
    std::size_t chunkAt_ = 0;
    std::size_t held_ = 0;
    std::vector<Bytes> spent_;
    Bytes header_;   // a header gathered in one piece

    std::deque<std::size_t> handed_;     // sizes of the members handed out, from the read position
    std::size_t ahead_ = 0;              // their total
    bool rejected_ = false;              // the next member is Next's, whatever its size says
    std::size_t nextTry_ = kFirstTry;
    std::size_t contentSize_ = 0;
    std::uint32_t contentCrc_ = 0;
    std::int64_t consumed_ = 0;
    std::int64_t members_ = 0;
    bool firstHeaderSeen_ = false;
    StreamFacts facts_;
    const char* problem_ = "";
};

}  // namespace coffrix
