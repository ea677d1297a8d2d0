// The compressed form of strong version 2 files: a facts frame (a zstd
// skippable frame whose records tell what the stream holds), then one
// standard zstd frame per piece of the source, each with its content size
// and a checksum of its content. A frame's end shows in its block headers,
// so a reader cuts the stream into frames without decoding any, and the
// frames compress and decode on as many threads as there are, each into a
// buffer of exactly the size its header gives. Nothing here allocates from
// a size the stream claims beyond kMaxFrameContent: a header that says more
// is refused before its frame is held or decoded.
#pragma once

#include "jobs/GzipMembers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coffrix {

inline constexpr std::uint32_t kFactsFrameMagic = 0x184D2A5C;
// The most content a data frame may hold, and the most bytes it may take:
// 8 MiB stored in raw blocks needs 8 MiB and some 200 bytes; no writer
// needs the rest of the margin.
inline constexpr std::size_t kMaxFrameContent = std::size_t{8} << 20;
inline constexpr std::size_t kMaxFrameInput = kMaxFrameContent + 64 * 1024;
inline constexpr std::size_t kMaxFrameWindow = kMaxFrameContent;

// The piece size and level this writer uses: the smallest pieces at which
// level 3 makes text at most 0.95 times gzip -6's size; a reader needs
// neither (docs/PERFORMANCE.md, "zstd levels").
inline constexpr std::size_t kFramePieceSize = std::size_t{4} << 20;
inline constexpr int kFrameLevel = 3;

// What a stream holds: CK's values.
enum class ContentKind : std::uint8_t {
    File = 0,          // one file's bytes
    FolderArchive = 1, // a folder's pax archive
};

// The records of the facts frame. A record this reader does not know is
// skipped; of two records of one kind that it can read, the first counts.
struct FrameFacts {
    std::optional<MemberTime> time;              // CT: the source's modification time
    ContentKind kind = ContentKind::File;        // CK: one file unless it says otherwise
    std::optional<std::uint64_t> expectedSize;   // CZ: the writer's estimate of the content, a hint only
    bool operator==(const FrameFacts&) const = default;
};

// Why a stream of frames is refused. Every one makes the file damaged but
// UnknownContentKind, which a newer writer makes (RefusalOf).
enum class FramesProblem {
    None,
    NoFactsFrame,        // the stream does not begin with the facts frame
    FactsRecordPastEnd,  // a record of the facts frame runs past the frame's length
    UnknownContentKind,  // CK names a kind of content this reader does not know
    SkippableFrame,      // a skippable frame (another facts frame too) where a data frame belongs
    NotAFrame,           // bytes that begin no zstd frame, such as a stray byte after the last frame
    NoContentSize,       // a data frame whose header gives no content size
    ContentTooLarge,     // ... a content size above kMaxFrameContent
    DictionaryId,        // ... a dictionary ID
    NoChecksum,          // ... no content checksum
    WindowTooLarge,      // ... a window above kMaxFrameWindow
    FrameTooLong,        // a data frame whose blocks run on past kMaxFrameInput bytes
    Truncated,           // the stream ends inside a frame
    NoDataFrame,         // the facts frame and nothing after it
    BadChecksum,         // a frame's content does not match its checksum
    WrongContent,        // a frame's blocks are corrupt or decode to another length than its header gives
};

enum class FramesRefusal { Damaged, NewerVersion };
FramesRefusal RefusalOf(FramesProblem problem);

// The facts frame for `facts`, appended to `out`: CT when there is a time,
// CK, then CZ when there is an estimate.
void AppendFactsFrame(const FrameFacts& facts, Bytes& out);

// One piece as one zstd frame in `frame` (resized to fit), at `level`: its
// content size and checksum in the header and trailer, no dictionary. The
// compressor is the calling thread's own and is kept for its next piece;
// its memory, like the decompressor's, holds parts of the content and is
// wiped before it is freed. A piece may be empty; one above
// kMaxFrameContent is a caller's error (std::length_error).
void CompressFrame(std::span<const std::uint8_t> piece, Bytes& frame,
                   int level = kFrameLevel);

// The most bytes the compressed form of a source of `sourceSize` bytes can
// take when cut into pieces of `pieceSize`: the facts frame with all its
// records, and every frame at zstd's worst (raw blocks and their headers).
std::int64_t FramesBound(std::int64_t sourceSize, std::size_t pieceSize = kFramePieceSize);

// What the data frame that `bytes` begins with says of itself, from its
// header and block headers, before any of it is decoded.
struct FrameLook {
    enum class Status { Frame, NeedInput, Refused };
    Status status = Status::NeedInput;
    FramesProblem problem = FramesProblem::None;  // when Refused
    std::size_t contentSize = 0;                  // when Frame: what it decodes to
    std::size_t length = 0;                       // when Frame: its bytes, header to checksum
};
// NeedInput while more bytes could still make a whole frame; with
// `complete`, the bytes are all there will be, and a frame they cut short
// is Truncated.
FrameLook LookAtFrame(std::span<const std::uint8_t> bytes, bool complete);

// Decodes `frame`, which must be exactly one data frame that LookAtFrame
// accepts, into `out`, which has room for exactly `contentSize` bytes,
// verifying the content's checksum. The decompressor is the calling
// thread's own. None when the frame decoded to exactly `contentSize` bytes
// that match its checksum.
FramesProblem DecodeFrame(std::span<const std::uint8_t> frame, std::uint8_t* out, std::size_t contentSize);

// Cuts a stream of frames, handed in as it comes, into its facts and its
// data frames, which the caller decodes (in parallel, elsewhere) with
// DecodeFrame. Holds at most one data frame and the input after it, or
// one record of the facts frame.
//
// The caller's round: Append input; Next until NeedInput; after Facts,
// Facts() holds the records; after Frame, Frame() holds the frame's bytes
// until the next Append, Next or Reset, and ContentSize() what it decodes
// to. End and Refused end the stream; Problem() says why it was refused.
class ZstdFrameReader {
public:
    enum class Step { NeedInput, Facts, Frame, End, Refused };

    void Append(std::span<const std::uint8_t> input);
    // `inputEnded`: no more input will come.
    Step Next(bool inputEnded);

    const FrameFacts& Facts() const { return facts_; }
    std::span<const std::uint8_t> Frame() const { return frame_; }
    std::size_t ContentSize() const { return contentSize_; }
    FramesProblem Problem() const { return problem_; }
    // Compressed bytes taken up so far, the facts frame's included.
    std::int64_t Consumed() const { return consumed_; }

    // Makes the reader ready for another stream.
    void Reset();

private:
    enum class Part { FactsHead, FactsRecords, DataFrames, Finished };
    Step ReadFacts(bool inputEnded);
    Step ReadFrame(bool inputEnded);
    Step Refuse(FramesProblem problem);
    std::span<const std::uint8_t> Held() const { return {held_.data() + at_, held_.size() - at_}; }
    void Consume(std::size_t n);

    Bytes held_;  // unread input from at_ on
    std::size_t at_ = 0;
    Part part_ = Part::FactsHead;
    std::uint64_t factsLeft_ = 0;     // bytes of the facts frame still to read
    bool kindSeen_ = false, sizeSeen_ = false;  // CT counts once it is valid, which facts_ shows
    bool unknownKind_ = false;
    FrameFacts facts_;
    std::span<const std::uint8_t> frame_;
    std::size_t contentSize_ = 0;
    std::size_t nextLook_ = 0;        // held bytes before a frame's end is looked for again
    std::int64_t frames_ = 0;
    std::int64_t consumed_ = 0;
    FramesProblem problem_ = FramesProblem::None;
};

}  // namespace coffrix
