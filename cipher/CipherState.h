// The cipher's state, by role: the password's keys, the job's seeds, and
// the mask tables built from both. Each procedure takes the parts it reads
// and the part it fills, so that a job, a check of a written file and a
// test can each keep their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace coffrix {

// A text handled as raw 8-bit codes, one character per byte of a file.
using ByteText = std::string;

inline constexpr int kKeyTableSize = 1001;     // indexes 0 to 1000
inline constexpr int kMaskColumns = 10;        // columns 1 to 10
inline constexpr int kMaskRows = 1001;         // rows 0 to 1000
inline constexpr int kBlockSize = 16384;       // bytes in a full block
inline constexpr int kHeaderSize = 45;         // sealed header bytes
inline constexpr int kFieldSize = 15;          // one header field

// The password's part: what BuildKeyTable makes of the password. It is all
// a job needs of the password, which is not kept.
struct PasswordKeys {
    // Weighted sum of the password's character codes.
    std::int32_t PasswordSum = 0;

    // Password key table, indexes 0 to 1000.
    std::array<std::uint8_t, kKeyTableSize> KeyTable{};
};

// The job's part: two whole numbers of 15 digits, drawn fresh for each
// encryption and carried to the reader in the sealed header.
struct JobSeeds {
    double Seed1 = 0;
    double Seed2 = 0;
};

// What BuildMaskTable makes of the keys and the seeds, for the block
// transform.
struct MaskTables {
    // MaskTable[column][row], column 1 to 10 (index 0 unused), row 0 to
    // 1000; every entry 0 to 255.
    std::array<std::array<std::int16_t, kMaskRows>, kMaskColumns + 1> MaskTable{};

    // Each mask column laid out along the positions of a block:
    // MaskRuns[c][p] is the mask of column c for block position p + 1, that
    // is MaskTable[c][(p + 1) % 1000], so the block transform needs no
    // division per byte.
    std::array<std::array<std::uint8_t, kBlockSize>, kMaskColumns + 1> MaskRuns{};
};

}  // namespace coffrix
