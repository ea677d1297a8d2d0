#include "GzipMembers.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace coffrix {
namespace {

constexpr int kLevel = 6;
constexpr int kProbeLevel = 1;
constexpr std::size_t kProbeWindow = 16 * 1024;
constexpr int kProbeWindows = 4;

// A member holding kMaxMemberContent bytes, even stored, fits in this much
// input: content, a few bytes per stored block, header and trailer, and a
// margin for header fields of other writers.
constexpr std::size_t kMaxMemberInput = kMaxMemberContent + kMaxMemberContent / 1024 + 64 * 1024;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors are not shareable between threads; each worker keeps its own.
libdeflate_compressor* ThreadCompressor(int level)
{
    thread_local Compressor compressors[kLevel + 1];
    auto& c = compressors[level];
    if (!c) {
        c.reset(libdeflate_alloc_compressor(level));
        if (!c)
            throw std::bad_alloc();
    }
    return c.get();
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

std::vector<std::uint8_t> CompressMember(std::span<const std::uint8_t> piece)
{
    libdeflate_compressor* c = ThreadCompressor(LooksIncompressible(piece) ? 0 : kLevel);
    std::vector<std::uint8_t> member(libdeflate_gzip_compress_bound(c, piece.size()));
    const std::size_t size = libdeflate_gzip_compress(c, piece.data(), piece.size(), member.data(),
                                                      member.size());
    // The bound always suffices; a zero here would be a libdeflate fault.
    if (size == 0)
        throw std::bad_alloc();
    member.resize(size);
    return member;
}

struct GzipMemberReader::Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

GzipMemberReader::GzipMemberReader()
    : decompressor_(std::make_unique<Decompressor>())
{
    if (!decompressor_->d)
        throw std::bad_alloc();
}

GzipMemberReader::~GzipMemberReader() = default;

void GzipMemberReader::Append(std::span<const std::uint8_t> input)
{
    // Keep the buffer from creeping: drop what is consumed before growing.
    if (start_ > 0 && start_ >= in_.size() / 2) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    in_.insert(in_.end(), input.begin(), input.end());
}

GzipMemberReader::Step GzipMemberReader::Next(bool inputEnded)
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
    // Decode only once the whole member must be at hand: either the largest
    // member there can be is buffered, or the input is complete.
    if (!inputEnded && available < kMaxMemberInput)
        return Step::NeedInput;

    // Left uninitialised: only the pages a member fills are ever touched.
    if (!out_)
        out_.reset(new std::uint8_t[kMaxMemberContent]);
    std::size_t inUsed = 0, outUsed = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        decompressor_->d, in_.data() + start_, available, out_.get(), kMaxMemberContent, &inUsed,
        &outUsed);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        start_ += inUsed;
        consumed_ += static_cast<std::int64_t>(inUsed);
        contentSize_ = outUsed;
        ++members_;
        return Step::Member;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        problem_ = "a compressed member is larger than the format allows";
        return Step::Damaged;
    default:
        // A cut-off member, a bad checksum and stray bytes after the last
        // member all look the same from here: the next member won't decode.
        problem_ = "the compressed data is corrupt or truncated";
        return Step::Damaged;
    }
}

}  // namespace coffrix
