#include "cipher/MaskTable.h"

#include "cipher/Secret.h"

namespace coffrix {
namespace {

void FillColumns(const PasswordKeys& keys, MaskTables& masks, Random& random, int firstColumn)
{
    for (int c = firstColumn; c <= kMaskColumns; c += 2) {
        for (int r = 0; r < kMaskRows; ++r) {
            const double draw = RandomNext(random);
            masks.MaskTable[c][r] = static_cast<std::int16_t>(FloorInt(draw * 256) ^ keys.KeyTable[r]);
        }
    }
}

// Out of line, so that its locals lie below the frame that clears them.
[[gnu::noinline]] void FillMaskTable(const PasswordKeys& keys, const JobSeeds& seeds, MaskTables& masks,
                                     Random& random)
{
    RandomReset(random);
    RandomSeed(random, seeds.Seed1);
    FillColumns(keys, masks, random, 1);
    RandomSeed(random, seeds.Seed2);
    FillColumns(keys, masks, random, 2);

    // Block position p + 1 reads row (p + 1) mod 1000: copy rows 1..999,
    // then whole runs of rows 0..999.
    for (int c = 1; c <= kMaskColumns; ++c) {
        auto& run = masks.MaskRuns[c];
        for (int p = 0; p < kBlockSize; ++p)
            run[p] = static_cast<std::uint8_t>(masks.MaskTable[c][(p + 1) % 1000]);
    }
}

}  // namespace

void BuildMaskTable(const PasswordKeys& keys, const JobSeeds& seeds, MaskTables& masks, Random& random)
{
    FillMaskTable(keys, seeds, masks, random);
    ClearStack();
}

}  // namespace coffrix
