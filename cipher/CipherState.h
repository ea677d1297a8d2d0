// The state one job works on: the password's keys, the job seeds, the mask
// table and the sealed header. The program keeps one of these for its whole
// run; every procedure takes it by reference so that tests and jobs can keep
// their own.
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

struct CipherState {
    // Full path chosen in the file dialog (UTF-8); empty when cancelled.
    std::string SelectedPath;

    // Weighted sum of the password's character codes.
    std::int32_t PasswordSum = 0;

    // Password key table, indexes 0 to 1000.
    std::array<std::uint8_t, kKeyTableSize> KeyTable{};

    // Mask table: MaskTable[column][row], column 1 to 10 (index 0 unused),
    // row 0 to 1000; every entry 0 to 255.
    std::array<std::array<std::int16_t, kMaskRows>, kMaskColumns + 1> MaskTable{};

    // Each mask column laid out along the positions of a block:
    // MaskRuns[c][p] is the mask of column c for block position p + 1, that
    // is MaskTable[c][(p + 1) % 1000]. BuildMaskTable fills it together with
    // MaskTable so the block transform needs no division per byte.
    std::array<std::array<std::uint8_t, kBlockSize>, kMaskColumns + 1> MaskRuns{};

    double Seed1 = 0;
    double Seed2 = 0;

    // The 45 sealed header bytes of the current job.
    ByteText HeaderText;
};

}  // namespace coffrix
