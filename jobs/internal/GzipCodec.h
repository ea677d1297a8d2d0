// What the writer of members (GzipMembers.cpp) and the streaming reader
// (GzipMemberReader.cpp) share: libdeflate's (de)compressors per thread, the
// layout of our member header, and little-endian fields.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/LittleEndian.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <new>

namespace coffrix {

// The highest compression level a thread keeps a compressor for.
inline constexpr int kHighestLevel = 6;

// A member holding kMaxMemberContent bytes, even stored, fits in this much
// input: content, a few bytes per stored block, header and trailer, and a
// margin for header fields of other writers.
inline constexpr std::size_t kMaxMemberInput = kMaxMemberContent + kMaxMemberContent / 1024 + 64 * 1024;

struct DeflateDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// libdeflate's (de)compressors are not shareable between threads; each
// thread keeps its own for the life of the thread.
inline libdeflate_compressor* ThreadCompressor(int level)
{
    thread_local std::unique_ptr<libdeflate_compressor, DeflateDeleter> compressors[kHighestLevel + 1];
    auto& c = compressors[level];
    if (!c) {
        c.reset(libdeflate_alloc_compressor(level));
        if (!c)
            throw std::bad_alloc();
    }
    return c.get();
}

inline libdeflate_decompressor* ThreadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DeflateDeleter> d;
    if (!d) {
        d.reset(libdeflate_alloc_decompressor());
        if (!d)
            throw std::bad_alloc();
    }
    return d.get();
}

// Our member header: ID1 ID2 CM FLG (FEXTRA only), MTIME 0, XFL 0, OS 3,
// then XLEN and the subfields.
inline constexpr std::uint8_t kFExtra = 0x04;
inline constexpr std::size_t kFixedHeader = 12;  // up to and including XLEN
inline constexpr std::size_t kTrailer = 8;       // CRC-32, ISIZE

// Members handed out keep their bytes in the reader until they are settled:
// together at most this many bytes (though always one member), so that the
// reader never holds much more than one of the largest members.
inline constexpr std::size_t kMaxAhead = kMaxMemberInput;

// Input buffers kept for reuse once read.
inline constexpr std::size_t kSpentKept = 8;
// Inputs copied in are joined into buffers of up to this many bytes.
inline constexpr std::size_t kJoined = 64 * 1024;

}  // namespace coffrix
