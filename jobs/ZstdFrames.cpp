#include "jobs/ZstdFrames.h"

#include "jobs/internal/LittleEndian.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the header's fields, before decoding
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace coffrix {
namespace {

// A skippable frame: magic, length, then that many bytes. Its records: two
// ID bytes, a 2-byte length, then that many bytes of data.
constexpr std::size_t kSkippableHead = 8;
constexpr std::size_t kRecordHead = 4;
constexpr std::size_t kTimeData = 8 + 4;  // CT: i64 LE seconds, u32 LE nanoseconds
constexpr std::size_t kKindData = 1;      // CK
constexpr std::size_t kSizeData = 8;      // CZ: u64 LE
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

struct ZstdDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

void PutRecord(Bytes& out, char id1, char id2, std::size_t length)
{
    out.push_back(static_cast<std::uint8_t>(id1));
    out.push_back(static_cast<std::uint8_t>(id2));
    AppendLe(out, length, 2);
}

// The contexts' memory holds pieces of the content (a compressor's window
// and tables, a decompressor's literals): it is wiped before it is freed.
// Each allocation begins with its own size, which zstd's free does not give.
constexpr std::size_t kSizeRoom = alignof(std::max_align_t);

void* WipedAlloc(void*, std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kSizeRoom));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + kSizeRoom;
}

void WipedFree(void*, void* address)
{
    if (!address)
        return;
    auto* block = static_cast<unsigned char*>(address) - kSizeRoom;
    WipeBytes(block, *reinterpret_cast<std::size_t*>(block) + kSizeRoom);
    std::free(block);
}

constexpr ZSTD_customMem kWipedMemory{WipedAlloc, WipedFree, nullptr};

// Compressors and decompressors are not shareable between threads; each
// thread keeps one of each for its life, so a job's pieces reuse their
// tables instead of allocating them anew.
ZSTD_CCtx* ThreadCompressor()
{
    thread_local std::unique_ptr<ZSTD_CCtx, ZstdDeleter> c;
    if (!c) {
        c.reset(ZSTD_createCCtx_advanced(kWipedMemory));
        if (!c)
            throw std::bad_alloc();
    }
    return c.get();
}

ZSTD_DCtx* ThreadDecompressor()
{
    thread_local std::unique_ptr<ZSTD_DCtx, ZstdDeleter> d;
    if (!d) {
        d.reset(ZSTD_createDCtx_advanced(kWipedMemory));
        // The header check refuses larger windows already; this keeps
        // zstd's own buffers to the same bound whatever reaches it.
        if (!d || ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, 23)))
            throw std::bad_alloc();
    }
    return d.get();
}

void Check(std::size_t result)
{
    if (ZSTD_isError(result)) {
        if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation)
            throw std::bad_alloc();
        throw std::runtime_error(ZSTD_getErrorName(result));
    }
}

}  // namespace

FramesRefusal RefusalOf(FramesProblem problem)
{
    return problem == FramesProblem::UnknownContentKind ? FramesRefusal::NewerVersion : FramesRefusal::Damaged;
}

void AppendFactsFrame(const FrameFacts& facts, Bytes& out)
{
    const std::size_t length = (facts.time ? kRecordHead + kTimeData : 0) + kRecordHead + kKindData
        + (facts.expectedSize ? kRecordHead + kSizeData : 0);
    AppendLe(out, kFactsFrameMagic, 4);
    AppendLe(out, length, 4);
    if (facts.time) {
        PutRecord(out, 'C', 'T', kTimeData);
        AppendLe(out, static_cast<std::uint64_t>(facts.time->seconds), 8);
        AppendLe(out, facts.time->nanoseconds, 4);
    }
    PutRecord(out, 'C', 'K', kKindData);
    out.push_back(static_cast<std::uint8_t>(facts.kind));
    if (facts.expectedSize) {
        PutRecord(out, 'C', 'Z', kSizeData);
        AppendLe(out, *facts.expectedSize, 8);
    }
}

void CompressFrame(std::span<const std::uint8_t> piece, Bytes& frame, int level)
{
    if (piece.size() > kMaxFrameContent)
        throw std::length_error("a piece larger than a frame may hold");
    ZSTD_CCtx* c = ThreadCompressor();
    // The content size goes into the header because ZSTD_compress2 knows
    // it; with the piece no larger than the largest window allowed, the
    // frame's window is the piece (a single segment).
    Check(ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
    Check(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0));
    frame.resize(ZSTD_compressBound(piece.size()));
    const std::size_t n = ZSTD_compress2(c, frame.data(), frame.size(), piece.data(), piece.size());
    Check(n);
    frame.resize(n);
}

std::int64_t FramesBound(std::int64_t sourceSize, std::size_t pieceSize)
{
    // The facts frame with every record this writer gives.
    constexpr std::int64_t facts = kSkippableHead + 3 * kRecordHead + kTimeData + kKindData + kSizeData;
    const auto piece = static_cast<std::int64_t>(pieceSize);
    const std::int64_t full = sourceSize / piece;
    const std::int64_t rest = sourceSize % piece;
    std::int64_t bound = facts + full * static_cast<std::int64_t>(ZSTD_compressBound(pieceSize));
    if (rest > 0 || full == 0)
        bound += static_cast<std::int64_t>(ZSTD_compressBound(static_cast<std::size_t>(rest)));
    return bound;
}

FrameLook LookAtFrame(std::span<const std::uint8_t> bytes, bool complete)
{
    const auto refused = [](FramesProblem problem) { return FrameLook{FrameLook::Status::Refused, problem, 0, 0}; };
    const auto cut = [&] {
        return complete ? refused(FramesProblem::Truncated) : FrameLook{FrameLook::Status::NeedInput, {}, 0, 0};
    };
    ZSTD_frameHeader header{};
    const std::size_t need = ZSTD_getFrameHeader(&header, bytes.data(), bytes.size());
    if (ZSTD_isError(need))
        return refused(FramesProblem::NotAFrame);
    if (need > 0)
        return cut();
    if (header.frameType == ZSTD_skippableFrame)
        return refused(FramesProblem::SkippableFrame);
    if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        return refused(FramesProblem::NoContentSize);
    if (header.frameContentSize > kMaxFrameContent)
        return refused(FramesProblem::ContentTooLarge);
    if (header.dictID != 0)
        return refused(FramesProblem::DictionaryId);
    if (!header.checksumFlag)
        return refused(FramesProblem::NoChecksum);
    if (header.windowSize > kMaxFrameWindow)
        return refused(FramesProblem::WindowTooLarge);

    // The block headers lead from one block to the next as far as the last
    // and the checksum after it; bytes that stop before it mean the frame
    // goes on, unless it already takes more than any frame may.
    const std::size_t within = std::min(bytes.size(), kMaxFrameInput);
    const std::size_t length = ZSTD_findFrameCompressedSize(bytes.data(), within);
    if (ZSTD_isError(length)) {
        if (ZSTD_getErrorCode(length) != ZSTD_error_srcSize_wrong)
            return refused(FramesProblem::WrongContent);
        return within == kMaxFrameInput ? refused(FramesProblem::FrameTooLong) : cut();
    }
    return {FrameLook::Status::Frame, FramesProblem::None, static_cast<std::size_t>(header.frameContentSize),
            length};
}

FramesProblem DecodeFrame(std::span<const std::uint8_t> frame, std::uint8_t* out, std::size_t contentSize)
{
    // ZSTD_decompressDCtx would go on through any frames after the first;
    // only exactly one frame, of exactly this size, may reach it.
    const FrameLook look = LookAtFrame(frame, true);
    if (look.status != FrameLook::Status::Frame)
        return look.problem;
    if (look.length != frame.size())
        return FramesProblem::NotAFrame;
    if (look.contentSize != contentSize)
        return FramesProblem::WrongContent;
    const std::size_t n = ZSTD_decompressDCtx(ThreadDecompressor(), out, contentSize, frame.data(), frame.size());
    if (ZSTD_isError(n)) {
        switch (ZSTD_getErrorCode(n)) {
        case ZSTD_error_memory_allocation:
            throw std::bad_alloc();
        case ZSTD_error_checksum_wrong:
            return FramesProblem::BadChecksum;
        default:
            return FramesProblem::WrongContent;
        }
    }
    return n == contentSize ? FramesProblem::None : FramesProblem::WrongContent;
}

void ZstdFrameReader::Append(std::span<const std::uint8_t> input)
{
    // The bytes read go once they are all the buffer holds, or more than
    // half of it, so that each unread byte moves at most about once.
    if (at_ == held_.size()) {
        held_.clear();
        at_ = 0;
    } else if (at_ > 0 && at_ >= held_.size() - at_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ = 0;
    }
    held_.insert(held_.end(), input.begin(), input.end());
}

void ZstdFrameReader::Consume(std::size_t n)
{
    at_ += n;
    consumed_ += static_cast<std::int64_t>(n);
}

ZstdFrameReader::Step ZstdFrameReader::Refuse(FramesProblem problem)
{
    problem_ = problem;
    part_ = Part::Finished;
    return Step::Refused;
}

void ZstdFrameReader::Reset()
{
    // The buffer stays, for the next stream's input.
    Bytes held = std::move(held_);
    held.clear();
    *this = ZstdFrameReader{};
    held_ = std::move(held);
}

ZstdFrameReader::Step ZstdFrameReader::Next(bool inputEnded)
{
    frame_ = {};
    contentSize_ = 0;
    switch (part_) {
    case Part::FactsHead:
    case Part::FactsRecords:
        return ReadFacts(inputEnded);
    case Part::DataFrames:
        return ReadFrame(inputEnded);
    case Part::Finished:
        break;
    }
    return problem_ == FramesProblem::None ? Step::End : Step::Refused;
}

ZstdFrameReader::Step ZstdFrameReader::ReadFacts(bool inputEnded)
{
    if (part_ == Part::FactsHead) {
        const std::span<const std::uint8_t> held = Held();
        // Any other first four bytes, another skippable frame's too, are
        // no facts frame; an empty stream has none either.
        const std::size_t known = std::min<std::size_t>(held.size(), 4);
        for (std::size_t i = 0; i < known; ++i)
            if (held[i] != static_cast<std::uint8_t>(kFactsFrameMagic >> (8 * i)))
                return Refuse(FramesProblem::NoFactsFrame);
        if (held.size() < kSkippableHead) {
            if (!inputEnded)
                return Step::NeedInput;
            return Refuse(held.empty() ? FramesProblem::NoFactsFrame : FramesProblem::Truncated);
        }
        factsLeft_ = GetLe(held.data() + 4, 4);
        Consume(kSkippableHead);
        part_ = Part::FactsRecords;
    }

    // Records one at a time, each once it is held whole: at most 64 KiB
    // and a few bytes, whatever the frame's length says.
    while (factsLeft_ > 0) {
        const std::span<const std::uint8_t> held = Held();
        if (factsLeft_ < kRecordHead)
            return Refuse(FramesProblem::FactsRecordPastEnd);
        if (held.size() < kRecordHead)
            return inputEnded ? Refuse(FramesProblem::Truncated) : Step::NeedInput;
        const std::size_t length = static_cast<std::size_t>(GetLe(held.data() + 2, 2));
        if (kRecordHead + length > factsLeft_)
            return Refuse(FramesProblem::FactsRecordPastEnd);
        if (held.size() < kRecordHead + length)
            return inputEnded ? Refuse(FramesProblem::Truncated) : Step::NeedInput;

        const std::uint8_t* data = held.data() + kRecordHead;
        const auto is = [&](char id1, char id2, std::size_t expected) {
            return held[0] == static_cast<std::uint8_t>(id1) && held[1] == static_cast<std::uint8_t>(id2)
                && length == expected;
        };
        if (is('C', 'T', kTimeData) && !facts_.time) {
            const MemberTime t{static_cast<std::int64_t>(GetLe(data, 8)), static_cast<std::uint32_t>(GetLe(data + 8, 4))};
            if (t.nanoseconds < kNanosPerSecond)
                facts_.time = t;
        } else if (is('C', 'K', kKindData) && !kindSeen_) {
            kindSeen_ = true;
            if (data[0] <= static_cast<std::uint8_t>(ContentKind::FolderArchive))
                facts_.kind = static_cast<ContentKind>(data[0]);
            else
                unknownKind_ = true;
        } else if (is('C', 'Z', kSizeData) && !sizeSeen_) {
            sizeSeen_ = true;
            facts_.expectedSize = GetLe(data, 8);
        }
        Consume(kRecordHead + length);
        factsLeft_ -= kRecordHead + length;
    }
    // A newer kind of content is only told once the whole frame proves to
    // be a facts frame at all.
    if (unknownKind_)
        return Refuse(FramesProblem::UnknownContentKind);
    part_ = Part::DataFrames;
    return Step::Facts;
}

ZstdFrameReader::Step ZstdFrameReader::ReadFrame(bool inputEnded)
{
    const std::span<const std::uint8_t> held = Held();
    if (held.empty()) {
        if (!inputEnded)
            return Step::NeedInput;
        if (frames_ == 0)
            return Refuse(FramesProblem::NoDataFrame);
        part_ = Part::Finished;
        return Step::End;
    }
    // A frame's end is looked for again only once the input has grown by
    // a quarter, or 64 KiB: walking a frame of many small blocks at every
    // chunk would take time in the square of its length.
    if (!inputEnded && held.size() < nextLook_)
        return Step::NeedInput;
    const FrameLook look = LookAtFrame(held, inputEnded);
    switch (look.status) {
    case FrameLook::Status::NeedInput:
        nextLook_ = held.size() + std::max<std::size_t>(64 * 1024, held.size() / 4);
        return Step::NeedInput;
    case FrameLook::Status::Refused:
        return Refuse(look.problem);
    case FrameLook::Status::Frame:
        break;
    }
    frame_ = held.first(look.length);
    contentSize_ = look.contentSize;
    nextLook_ = 0;
    Consume(look.length);
    ++frames_;
    return Step::Frame;
}

}  // namespace coffrix
