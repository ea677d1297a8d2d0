#include "cipher/MaskTable.h"

namespace coffrix {
namespace {

void FillColumns(CipherState& state, Random& random, int firstColumn)
{
    for (int c = firstColumn; c <= kMaskColumns; c += 2) {
        for (int r = 0; r < kMaskRows; ++r) {
            const double draw = RandomNext(random);
            state.MaskTable[c][r] =
                static_cast<std::int16_t>(FloorInt(draw * 256) ^ state.KeyTable[r]);
        }
    }
}

}  // namespace

void BuildMaskTable(CipherState& state, Random& random)
{
    RandomReset(random);
    RandomSeed(random, state.Seed1);
    FillColumns(state, random, 1);
    RandomSeed(random, state.Seed2);
    FillColumns(state, random, 2);

    // Block position p + 1 reads row (p + 1) mod 1000: copy rows 1..999,
    // then whole runs of rows 0..999.
    for (int c = 1; c <= kMaskColumns; ++c) {
        auto& run = state.MaskRuns[c];
        for (int p = 0; p < kBlockSize; ++p)
            run[p] = static_cast<std::uint8_t>(state.MaskTable[c][(p + 1) % 1000]);
    }
}

}  // namespace coffrix
