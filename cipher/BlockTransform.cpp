/*
 * Keyed, reversible scrambling of a file's payload blocks. SeedPayload resets and seeds the shared
 * Random. DrawBlockColumns then takes three distinct mask columns per block from it.
 * EncryptBlockWith and DecryptBlockWith transform a block in place from those columns, PasswordSum
 * and MaskRuns, without touching the generator. Decryption runs the encryption's four steps in
 * reverse order, each undone by its own inverse.
 */
#include "cipher/BlockTransform.h"

#include <cassert>

namespace coffrix {
namespace {

// Positions run from 1 to L in the cipher's terms; here x[p] holds position
// p + 1, and MaskRuns is laid out the same way, so no index needs a modulo.
using Run = const std::uint8_t*;

// The result lies in 11 to 243 even for a negative sum: -5 % 233 is -5, plus 233 is 228, % 233 is
// 228, plus 11 gives 239.
int PasswordConstant(const PasswordKeys& keys)
{
    // d = (PasswordSum mod 233) + 11, with a mathematical modulo.
    return ((keys.PasswordSum % 233) + 233) % 233 + 11;
}

void XorRun(std::uint8_t* x, Run mask, int length)
{
    for (int p = 0; p < length; ++p)
        x[p] ^= mask[p];
}

// The sum wraps modulo 256 in the cast (200 + 100 + 50 = 350 becomes 94). It does not depend on x,
// so applying it again undoes it.
void XorSumRun(std::uint8_t* x, Run b, Run a, int d, int length)
{
    for (int p = 0; p < length; ++p)
        x[p] ^= static_cast<std::uint8_t>(b[p] + a[p] + d);
}

}  // namespace

void SeedPayload(const PasswordKeys& keys, const JobSeeds& seeds, Random& random)
{
    RandomReset(random);
    RandomSeed(random, seeds.Seed2 - keys.PasswordSum);
}

BlockColumns DrawBlockColumns(Random& random)
{
    BlockColumns cols;
    do {
        // RandomNext lies in [0, 1), so each column is 1 to 10: a draw of 0.37 gives floor(3.7) +
        // 1 = 4.
        cols.c = static_cast<int>(FloorInt(double(RandomNext(random)) * 10)) + 1;
        cols.b = static_cast<int>(FloorInt(double(RandomNext(random)) * 10)) + 1;
        cols.a = static_cast<int>(FloorInt(double(RandomNext(random)) * 10)) + 1;
    } while (cols.c == cols.b || cols.c == cols.a || cols.b == cols.a);
    return cols;
}

void EncryptBlockWith(const PasswordKeys& keys, const MaskTables& masks, BlockColumns cols,
                      std::span<std::uint8_t> block)
{
    assert(block.size() <= static_cast<std::size_t>(kBlockSize));
    const int length = static_cast<int>(block.size());
    std::uint8_t* x = block.data();
    const Run mc = masks.MaskRuns[cols.c].data();
    const Run mb = masks.MaskRuns[cols.b].data();
    const Run ma = masks.MaskRuns[cols.a].data();

    XorRun(x, mc, length);
    // Exchanges position i with 2i for i up to length / 2, so 2i never passes the block's end,
    // even in a short last block. Later exchanges read the results of earlier ones, which is why
    // decryption runs this pass backwards.
    for (int i = 1; i <= length / 2; ++i) {
        const int k = 2 * i;
        const std::uint8_t low = x[i - 1];
        x[i - 1] = x[k - 1] ^ mb[i - 1];
        x[k - 1] = low ^ mb[k - 1];
    }
    for (int i = length / 3; i >= 1; --i) {
        const int k = 3 * i;
        const std::uint8_t low = x[i - 1];
        x[i - 1] = x[k - 1] ^ ma[i - 1];
        x[k - 1] = low ^ ma[k - 1];
    }
    XorSumRun(x, mb, ma, PasswordConstant(keys), length);
}

void DecryptBlockWith(const PasswordKeys& keys, const MaskTables& masks, BlockColumns cols,
                      std::span<std::uint8_t> block)
{
    assert(block.size() <= static_cast<std::size_t>(kBlockSize));
    const int length = static_cast<int>(block.size());
    std::uint8_t* x = block.data();
    const Run mc = masks.MaskRuns[cols.c].data();
    const Run mb = masks.MaskRuns[cols.b].data();
    const Run ma = masks.MaskRuns[cols.a].data();

    XorSumRun(x, mb, ma, PasswordConstant(keys), length);
    // Undoes the encryption's descending 3i pass by running it ascending with the masks crossed:
    // x[k - 1] ^ ma[k - 1] gives back the byte that encryption moved to position k.
    for (int i = 1; i <= length / 3; ++i) {
        const int k = 3 * i;
        const std::uint8_t low = x[i - 1];
        x[i - 1] = x[k - 1] ^ ma[k - 1];
        x[k - 1] = low ^ ma[i - 1];
    }
    for (int i = length / 2; i >= 1; --i) {
        const int k = 2 * i;
        const std::uint8_t low = x[i - 1];
        x[i - 1] = x[k - 1] ^ mb[k - 1];
        x[k - 1] = low ^ mb[i - 1];
    }
    XorRun(x, mc, length);
}

void EncryptBlock(const PasswordKeys& keys, const MaskTables& masks, Random& random, std::span<std::uint8_t> block)
{
    EncryptBlockWith(keys, masks, DrawBlockColumns(random), block);
}

void DecryptBlock(const PasswordKeys& keys, const MaskTables& masks, Random& random, std::span<std::uint8_t> block)
{
    DecryptBlockWith(keys, masks, DrawBlockColumns(random), block);
}

}  // namespace coffrix
