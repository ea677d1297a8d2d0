#include "jobs/GzipMembers.h"

#include "jobs/internal/GzipCodec.h"

#include <libdeflate.h>
#include <sys/mman.h>

#include <new>
#include <stdexcept>

namespace coffrix {
namespace {

// Fastest level within 0.5 % of gzip -6's size on text and binaries (scripts/bench-levels.sh).
constexpr int kLevel = 5;
static_assert(kLevel <= kHighestLevel);
constexpr int kProbeLevel = 1;
constexpr std::size_t kProbeWindow = 16 * 1024;
constexpr int kProbeWindows = 4;

// Our subfields of the extra field: two ID bytes, a 2-byte length, then
// that many bytes of data.
constexpr std::size_t kSubfieldHead = 4;
constexpr std::size_t kSizeData = 4;      // CS: u32 LE, the member's size
constexpr std::size_t kTimeData = 8 + 4;  // CT: i64 LE seconds, u32 LE nanoseconds
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// True when a few windows spread over the piece do not shrink by 2% even at
// the fastest level.
bool LooksIncompressible(std::span<const std::uint8_t> piece)
{
    if (piece.size() < kProbeWindow * kProbeWindows)
        return false;
    libdeflate_compressor* probe = ThreadCompressor(kProbeLevel);
    thread_local Bytes scratch;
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

void CompressMember(std::span<const std::uint8_t> piece, Bytes& member,
                    const StreamFacts& facts)
{
    libdeflate_compressor* c = ThreadCompressor(LooksIncompressible(piece) ? 0 : kLevel);
    const std::size_t extra = kSubfieldHead + kSizeData + (facts.time ? kSubfieldHead + kTimeData : 0);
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
    const auto subfield = [&at](char id1, char id2, std::size_t length) {
        *at++ = static_cast<std::uint8_t>(id1);
        *at++ = static_cast<std::uint8_t>(id2);
        at = PutLe(at, length, 2);
    };
    subfield('C', 'S', kSizeData);
    at = PutLe(at, member.size(), kSizeData);
    if (facts.time) {
        subfield('C', 'T', kTimeData);
        at = PutLe(at, static_cast<std::uint64_t>(facts.time->seconds), 8);
        PutLe(at, facts.time->nanoseconds, 4);
    }
    at = member.data() + header + body;
    at = PutLe(at, libdeflate_crc32(0, piece.data(), piece.size()), 4);
    PutLe(at, piece.size(), 4);  // ISIZE, the content size modulo 2^32
}

std::int64_t CompressedBound(std::int64_t sourceSize, std::size_t pieceSize)
{
    // A null compressor gives the bound over every level this build of
    // libdeflate has, stored blocks included.
    constexpr std::size_t kMostHeader = kFixedHeader + kSubfieldHead + kSizeData + kSubfieldHead + kTimeData;
    const auto member = [](std::int64_t content) {
        return static_cast<std::int64_t>(kMostHeader + kTrailer
                                         + libdeflate_deflate_compress_bound(nullptr, static_cast<std::size_t>(content)));
    };
    const auto piece = static_cast<std::int64_t>(pieceSize);
    const std::int64_t whole = sourceSize / piece;
    const std::int64_t rest = sourceSize % piece;
    // An empty source still has its one, empty, member.
    return whole * member(piece) + (rest > 0 || whole == 0 ? member(rest) : 0);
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
    StreamFacts facts;
    for (std::size_t at = kFixedHeader; at < header.length;) {
        // A subfield that runs past the extra field's end: none of them can
        // be trusted, so none is used.
        if (header.length - at < kSubfieldHead)
            return header;
        const std::uint8_t* field = &bytes[at];
        const std::size_t length = GetLe(field + 2, 2);
        if (length > header.length - at - kSubfieldHead)
            return header;
        const std::uint8_t* data = field + kSubfieldHead;
        const auto is = [&](char id1, char id2, std::size_t expected) {
            return field[0] == id1 && field[1] == id2 && length == expected;
        };
        if (is('C', 'S', kSizeData) && !size) {
            size = static_cast<std::uint32_t>(GetLe(data, kSizeData));
        } else if (is('C', 'T', kTimeData) && !facts.time) {
            const MemberTime t{static_cast<std::int64_t>(GetLe(data, 8)),
                               static_cast<std::uint32_t>(GetLe(data + 8, 4))};
            if (t.nanoseconds < kNanosPerSecond)
                facts.time = t;
        }
        at += kSubfieldHead + length;
    }
    header.size = size;
    header.facts = facts;
    return header;
}

std::uint32_t TrailerCrc(std::span<const std::uint8_t> member)
{
    return static_cast<std::uint32_t>(GetLe(member.data() + member.size() - kTrailer, 4));
}

void UnmapMemberBuffer::operator()(std::uint8_t* buffer) const noexcept
{
    if (buffer != nullptr)
        ::munmap(buffer, kMaxMemberContent);
}

MemberBuffer NewMemberBuffer()
{
    void* mapped = ::mmap(nullptr, kMaxMemberContent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages where the system grants them on request: a frame of 4 MiB
    // filled in 4 KiB pages costs a thousand page faults, which on a
    // virtual machine take longer than decoding it. Advice only: nothing
    // changes where it is not taken.
    ::madvise(mapped, kMaxMemberContent, MADV_HUGEPAGE);
    return MemberBuffer(static_cast<std::uint8_t*>(mapped));
}

}  // namespace coffrix
