// Little-endian integers of 1 to 8 bytes, as the gzip members and the zstd
// frames store their fields.
#pragma once

#include <cstdint>

namespace coffrix {

// Writes the low `bytes` bytes of `value` at `at`; returns the byte after.
inline std::uint8_t* PutLe(std::uint8_t* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        *at++ = static_cast<std::uint8_t>(value >> (8 * i));
    return at;
}

// The same, appended to a byte vector.
template <class ByteVector>
void AppendLe(ByteVector& out, std::uint64_t value, int bytes)
{
    const auto at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    PutLe(out.data() + at, value, bytes);
}

inline std::uint64_t GetLe(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

}  // namespace coffrix
