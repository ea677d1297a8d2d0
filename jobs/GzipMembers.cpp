#include "jobs/GzipMembers.h"

#include <libdeflate.h>

#include <new>
#include <stdexcept>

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

// Our member header: ID1 ID2 CM FLG (FEXTRA only), MTIME 0, XFL 0, OS 3,
// then XLEN and the subfields.
constexpr std::uint8_t kFExtra = 0x04;
constexpr std::size_t kFixedHeader = 12;  // up to and including XLEN
constexpr std::size_t kTrailer = 8;       // CRC-32, ISIZE
constexpr std::size_t kSizeField = 4 + 4;
constexpr std::size_t kTimeField = 4 + 12;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Members handed out keep their bytes in the reader until they are settled:
// together at most this many bytes (though always one member), so that the
// reader never holds much more than one of the largest members.
constexpr std::size_t kMaxAhead = kMaxMemberInput;

// Input buffers kept for reuse once read.
constexpr std::size_t kSpentKept = 8;
// Inputs copied in are joined into buffers of up to this many bytes.
constexpr std::size_t kJoined = 64 * 1024;

std::uint8_t* PutLe(std::uint8_t* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    return at;
}

std::uint64_t GetLe(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

}  // namespace

void CompressMember(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& member,
                    const std::optional<MemberTime>& time)
{
    libdeflate_compressor* c = ThreadCompressor(LooksIncompressible(piece) ? 0 : kLevel);
    const std::size_t extra = kSizeField + (time ? kTimeField : 0);
    const std::size_t header = kFixedHeader + extra;
    member.resize(header + libdeflate_deflate_compress_bound(c, piece.size()) + kTrailer);
    const std::size_t body = libdeflate_deflate_compress(c, piece.data(), piece.size(), member.data() + header,
                                                         member.size() - header - kTrailer);
    // The bound always suffices; a zero here would be a libdeflate fault.
    if (body == 0)
        throw std::runtime_error("the compressor failed");
    member.resize(header + body + kTrailer);

    std::uint8_t* at = member.data();
    *at++ = 0x1f;
    *at++ = 0x8b;
    *at++ = 8;              // deflate
    *at++ = kFExtra;
    at = PutLe(at, 0, 4);   // MTIME: the time travels in CT, to the nanosecond
    *at++ = 0;              // XFL
    *at++ = 3;              // OS: Unix
    at = PutLe(at, extra, 2);
    *at++ = 'C';
    *at++ = 'S';
    at = PutLe(at, 4, 2);
    at = PutLe(at, member.size(), 4);
    if (time) {
        *at++ = 'C';
        *at++ = 'T';
        at = PutLe(at, 12, 2);
        at = PutLe(at, static_cast<std::uint64_t>(time->seconds), 8);
        PutLe(at, time->nanoseconds, 4);
    }
    at = member.data() + header + body;
    at = PutLe(at, libdeflate_crc32(0, piece.data(), piece.size()), 4);
    PutLe(at, piece.size(), 4);  // ISIZE, the content size modulo 2^32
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

std::optional<MemberHeader> ReadMemberHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() >= 4 && (bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8 || !(bytes[3] & kFExtra)))
        return MemberHeader{};
    if (bytes.size() < kFixedHeader)
        return std::nullopt;
    MemberHeader header;
    header.length = kFixedHeader + GetLe(&bytes[10], 2);
    if (bytes.size() < header.length)
        return std::nullopt;

    std::optional<std::uint32_t> size;
    std::optional<MemberTime> time;
    for (std::size_t at = kFixedHeader; at < header.length;) {
        // A subfield that runs past the extra field's end: none of them can
        // be trusted, so none is used.
        if (header.length - at < 4)
            return header;
        const std::uint8_t* field = &bytes[at];
        const std::size_t length = GetLe(field + 2, 2);
        if (length > header.length - at - 4)
            return header;
        const std::uint8_t* data = field + 4;
        if (field[0] == 'C' && field[1] == 'S' && length == 4 && !size) {
            size = static_cast<std::uint32_t>(GetLe(data, 4));
        } else if (field[0] == 'C' && field[1] == 'T' && length == 12 && !time) {
            const MemberTime t{static_cast<std::int64_t>(GetLe(data, 8)),
                               static_cast<std::uint32_t>(GetLe(data + 8, 4))};
            if (t.nanoseconds < kNanosPerSecond)
                time = t;
        }
        at += 4 + length;
    }
    header.size = size;
    header.time = time;
    return header;
}

std::uint32_t TrailerCrc(std::span<const std::uint8_t> member)
{
    return static_cast<std::uint32_t>(GetLe(member.data() + member.size() - kTrailer, 4));
}

void GzipMemberReader::Append(std::vector<std::uint8_t>&& input)
{
    if (input.empty())
        return;
    held_ += input.size();
    chunks_.push_back(std::move(input));
}

void GzipMemberReader::Append(std::span<const std::uint8_t> input)
{
    // Small inputs join the last buffer, so that many of them do not make
    // many buffers to walk through.
    if (!chunks_.empty() && chunks_.back().size() + input.size() <= kJoined) {
        chunks_.back().insert(chunks_.back().end(), input.begin(), input.end());
        held_ += input.size();
        return;
    }
    Append(std::vector<std::uint8_t>(input.begin(), input.end()));
}

std::optional<std::vector<std::uint8_t>> GzipMemberReader::TakeSpent()
{
    if (spent_.empty())
        return std::nullopt;
    std::vector<std::uint8_t> input = std::move(spent_.back());
    spent_.pop_back();
    return input;
}

void GzipMemberReader::Release(std::vector<std::uint8_t>&& input)
{
    if (spent_.size() < kSpentKept)
        spent_.push_back(std::move(input));
}

void GzipMemberReader::Gather(std::size_t offset, std::size_t n, std::vector<std::uint8_t>& out) const
{
    const std::size_t inLine = line_.size() - lineAt_;
    if (offset < inLine) {
        const std::size_t k = std::min(n, inLine - offset);
        const auto from = line_.begin() + static_cast<std::ptrdiff_t>(lineAt_ + offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(k));
        n -= k;
        offset = 0;
    } else {
        offset -= inLine;
    }
    offset += chunkAt_;
    for (auto chunk = chunks_.begin(); n > 0; ++chunk) {
        if (offset >= chunk->size()) {
            offset -= chunk->size();
            continue;
        }
        const std::size_t k = std::min(n, chunk->size() - offset);
        const auto from = chunk->begin() + static_cast<std::ptrdiff_t>(offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(k));
        n -= k;
        offset = 0;
    }
}

void GzipMemberReader::Skip(std::size_t n)
{
    held_ -= n;
    consumed_ += static_cast<std::int64_t>(n);
    const std::size_t fromLine = std::min(n, line_.size() - lineAt_);
    lineAt_ += fromLine;
    n -= fromLine;
    if (lineAt_ == line_.size()) {
        line_.clear();
        lineAt_ = 0;
    }
    while (n > 0) {
        std::vector<std::uint8_t>& chunk = chunks_.front();
        const std::size_t k = std::min(n, chunk.size() - chunkAt_);
        chunkAt_ += k;
        n -= k;
        if (chunkAt_ == chunk.size()) {
            Release(std::move(chunk));
            chunks_.pop_front();
            chunkAt_ = 0;
        }
    }
}

void GzipMemberReader::Linearise()
{
    if (chunks_.empty())
        return;
    // Room for two of the largest members means the line never regrows.
    // The bytes read are dropped once they outnumber those still held,
    // which moves each byte at most once and keeps the touched part small.
    if (line_.capacity() == 0)
        line_.reserve(2 * kMaxMemberInput);
    const std::size_t inLine = line_.size() - lineAt_;
    if (lineAt_ > 0 && (lineAt_ >= inLine || line_.size() + (held_ - inLine) > line_.capacity())) {
        line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(lineAt_));
        lineAt_ = 0;
    }
    for (std::vector<std::uint8_t>& chunk : chunks_) {
        line_.insert(line_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(chunkAt_), chunk.end());
        chunkAt_ = 0;
        Release(std::move(chunk));
    }
    chunks_.clear();
}

void GzipMemberReader::Reset()
{
    line_.clear();
    lineAt_ = 0;
    chunks_.clear();
    chunkAt_ = 0;
    held_ = 0;
    handed_.clear();
    ahead_ = 0;
    rejected_ = false;
    nextTry_ = kFirstTry;
    contentSize_ = 0;
    contentCrc_ = 0;
    consumed_ = 0;
    members_ = 0;
    firstHeaderSeen_ = false;
    time_.reset();
    problem_ = "";
}

void GzipMemberReader::SawHeader(const MemberHeader& header, std::size_t at)
{
    // Only the first member's time counts; `at` is measured from the read
    // position.
    if (!firstHeaderSeen_ && consumed_ == 0 && at == 0) {
        firstHeaderSeen_ = true;
        time_ = header.time;
    }
}

GzipMemberReader::Sized GzipMemberReader::HandOut(bool inputEnded, std::vector<std::uint8_t>& member)
{
    // The fixed header, then with it the extra field it announces.
    const std::size_t rest = held_ - ahead_;
    header_.clear();
    Gather(ahead_, std::min(rest, kFixedHeader), header_);
    std::optional<MemberHeader> header = ReadMemberHeader(header_);
    if (!header && header_.size() == kFixedHeader) {
        const std::size_t length = kFixedHeader + GetLe(&header_[10], 2);
        header_.clear();
        Gather(ahead_, std::min(rest, length), header_);
        header = ReadMemberHeader(header_);
    }
    if (!header)
        return inputEnded ? Sized::None : Sized::NeedInput;
    SawHeader(*header, ahead_);
    // A size that cannot be the member's, or that would hold too much ahead
    // of the read position, is not followed; a size past the end of the
    // stream shows once the input is complete.
    if (!header->size || (rejected_ && ahead_ == 0))
        return Sized::None;
    const std::size_t size = *header->size;
    if (size <= header->length + kTrailer || size > kMaxMemberInput || (ahead_ > 0 && ahead_ + size > kMaxAhead))
        return Sized::None;
    if (rest < size)
        return inputEnded ? Sized::None : Sized::NeedInput;
    member.clear();
    Gather(ahead_, size, member);
    handed_.push_back(size);
    ahead_ += size;
    return Sized::Member;
}

void GzipMemberReader::Accept()
{
    const std::size_t size = handed_.front();
    handed_.pop_front();
    ahead_ -= size;
    Skip(size);
    ++members_;
    nextTry_ = kFirstTry;
}

void GzipMemberReader::Reject()
{
    handed_.clear();
    ahead_ = 0;
    rejected_ = true;
}

GzipMemberReader::Step GzipMemberReader::Next(bool inputEnded, MemberBuffer& out)
{
    if (!handed_.empty())
        throw std::logic_error("members were decoded out of turn");
    contentSize_ = 0;
    const std::size_t available = held_;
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
    Linearise();
    const std::uint8_t* in = line_.data() + lineAt_;
    std::size_t inUsed = 0, outUsed = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        ThreadDecompressor(), in, available, out.get(), kMaxMemberContent, &inUsed, &outUsed);
    switch (result) {
    case LIBDEFLATE_SUCCESS: {
        nextTry_ = kFirstTry;
        const std::span<const std::uint8_t> member(in, inUsed);
        if (const std::optional<MemberHeader> header = ReadMemberHeader(member))
            SawHeader(*header, 0);
        contentCrc_ = TrailerCrc(member);
        rejected_ = false;
        Skip(inUsed);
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
