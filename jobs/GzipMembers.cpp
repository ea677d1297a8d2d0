#include "jobs/GzipMembers.h"

#include <libdeflate.h>

#include <new>

namespace coffrix {
namespace {

// Fastest level within 0.5 % of gzip -6's size on text and binaries (scripts/bench-levels.sh).
constexpr int kLevel = 5;
constexpr int kProbeLevel = 1;
constexpr std::size_t kProbeWindow = 16 * 1024;
constexpr int kProbeWindows = 4;

// A member holding kMaxMemberContent bytes, even stored, fits in this much
// input: content, a few bytes per stored block, header and trailer, and a
// margin for header fields of other writers.
constexpr std::size_t kMaxMemberInput = kMaxMemberContent + kMaxMemberContent / 1024 + 64 * 1024;

struct Deleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate's (de)compressors are not shareable between threads; each
// thread keeps its own for the life of the thread.
libdeflate_compressor* ThreadCompressor(int level)
{
    thread_local std::unique_ptr<libdeflate_compressor, Deleter> compressors[kLevel + 1];
    auto& c = compressors[level];
    if (!c) {
        c.reset(libdeflate_alloc_compressor(level));
        if (!c)
            throw std::bad_alloc();
    }
    return c.get();
}

libdeflate_decompressor* ThreadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, Deleter> d;
    if (!d) {
        d.reset(libdeflate_alloc_decompressor());
        if (!d)
            throw std::bad_alloc();
    }
    return d.get();
}

// True when a few windows spread over the piece do not shrink by 2% even at
// the fastest level.
bool LooksIncompressible(std::span<const std::uint8_t> piece)
{
    if (piece.size() < kProbeWindow * kProbeWindows)
        return false;
    libdeflate_compressor* probe = ThreadCompressor(kProbeLevel);
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(libdeflate_deflate_compress_bound(probe, kProbeWindow));
    std::size_t in = 0, out = 0;
    const std::size_t stride = (piece.size() - kProbeWindow) / (kProbeWindows - 1);
    for (int w = 0; w < kProbeWindows; ++w) {
        const std::size_t n = libdeflate_deflate_compress(probe, piece.data() + w * stride, kProbeWindow,
                                                          scratch.data(), scratch.size());
        in += kProbeWindow;
        out += n == 0 ? kProbeWindow : n;
    }
    return out * 100 >= in * 98;
}

}  // namespace

void CompressMember(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& member)
{
    libdeflate_compressor* c = ThreadCompressor(LooksIncompressible(piece) ? 0 : kLevel);
    member.resize(libdeflate_gzip_compress_bound(c, piece.size()));
    const std::size_t size = libdeflate_gzip_compress(c, piece.data(), piece.size(), member.data(),
                                                      member.size());
    // The bound always suffices; a zero here would be a libdeflate fault.
    if (size == 0)
        throw std::bad_alloc();
    member.resize(size);
}

std::optional<std::size_t> DecodeMember(std::span<const std::uint8_t> member, std::uint8_t* out,
                                        std::size_t capacity)
{
    std::size_t inUsed = 0, outUsed = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        ThreadDecompressor(), member.data(), member.size(), out, capacity, &inUsed, &outUsed);
    if (result != LIBDEFLATE_SUCCESS || inUsed != member.size())
        return std::nullopt;
    return outUsed;
}

void GzipMemberReader::Append(std::span<const std::uint8_t> input)
{
    // Room for two of the largest members means the buffer never regrows.
    // The consumed bytes are dropped once they outnumber those still held,
    // which moves each byte at most once and keeps the touched part small.
    if (in_.capacity() == 0)
        in_.reserve(2 * kMaxMemberInput);
    const std::size_t held = in_.size() - start_;
    if (start_ > 0 && (start_ >= held || in_.size() + input.size() > in_.capacity())) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    in_.insert(in_.end(), input.begin(), input.end());
}

void GzipMemberReader::Reset()
{
    in_.clear();
    start_ = 0;
    nextTry_ = kFirstTry;
    contentSize_ = 0;
    contentCrc_ = 0;
    consumed_ = 0;
    members_ = 0;
    problem_ = "";
}

GzipMemberReader::Step GzipMemberReader::Next(bool inputEnded, MemberBuffer& out)
{
    contentSize_ = 0;
    const std::size_t available = in_.size() - start_;
    if (available == 0) {
        if (!inputEnded)
            return Step::NeedInput;
        if (members_ == 0) {
            problem_ = "the compressed data is empty";
            return Step::Damaged;
        }
        return Step::End;
    }
    // A member is tried once a little more than a piece of ours is at hand,
    // then again each time the input has doubled: a failure may only mean
    // the member goes on beyond the input, until the largest member there
    // can be is held or the input is complete.
    if (!inputEnded && available < std::min(nextTry_, kMaxMemberInput))
        return Step::NeedInput;

    if (!out)
        out.reset(new std::uint8_t[kMaxMemberContent]);
    std::size_t inUsed = 0, outUsed = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        ThreadDecompressor(), in_.data() + start_, available, out.get(), kMaxMemberContent, &inUsed, &outUsed);
    switch (result) {
    case LIBDEFLATE_SUCCESS: {
        nextTry_ = kFirstTry;
        const std::uint8_t* trailer = in_.data() + start_ + inUsed - 8;
        contentCrc_ = std::uint32_t{trailer[0]} | std::uint32_t{trailer[1]} << 8 | std::uint32_t{trailer[2]} << 16
            | std::uint32_t{trailer[3]} << 24;
        start_ += inUsed;
        consumed_ += static_cast<std::int64_t>(inUsed);
        contentSize_ = outUsed;
        ++members_;
        return Step::Member;
    }
    default:
        // Any failure may only mean that the member goes on beyond the
        // input at hand: decoding past its end reads noise, which can as
        // well fill the output as break the stream. Only once the largest
        // member there can be is held, or the input is complete, is it final.
        if (!inputEnded && available < kMaxMemberInput) {
            nextTry_ = 2 * available;
            return Step::NeedInput;
        }
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            problem_ = "a compressed member is larger than the format allows";
            return Step::Damaged;
        }
        // A cut-off member, a bad checksum and stray bytes after the last
        // member all look the same from here: the next member won't decode.
        problem_ = "the compressed data is corrupt or truncated";
        return Step::Damaged;
    }
}

}  // namespace coffrix
