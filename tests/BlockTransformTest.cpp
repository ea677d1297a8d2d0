// The block transform against a plain, position-by-position rendering of
// its rules (positions from 1, masks read through row = position mod 1000),
// and the generator's run across the blocks of a file.
#include "cipher/BlockTransform.h"
#include "tests/KeyedCipher.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed password and seed pair, so each test starts from the same keyed state.
std::unique_ptr<KeyedCipher> TestCipher()
{
    return test::Keyed("block transform password", 314159265358979.0, 271828182845904.0);
}

// Bytes that depend on position and salt; the i >> 8 term shifts the pattern every 256 bytes, so
// it does not repeat at that period.
Bytes Pattern(std::size_t length, unsigned salt)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + salt * 7 + (i >> 8)) & 0xff);
    return bytes;
}

// The rules written out literally, with a 1-based work array.
Bytes ReferenceEncrypt(const KeyedCipher& s, BlockColumns cols, const Bytes& block)
{
    const int L = static_cast<int>(block.size());
    // Reads column col at row k mod 1000, so position 1001 reads row 1 again.
    auto M = [&](int k, int col) { return static_cast<int>(s.masks.MaskTable[col][k % 1000]); };
    // An offset from 11 to 243, added in the last pass.
    const int d = (s.keys.PasswordSum % 233) + 11;
    std::vector<int> x(L + 1);
    for (int i = 1; i <= L; ++i)
        x[i] = block[i - 1] ^ M(i, cols.c);
    // Swaps position i with 2i, each taking the other's value under column b; the loop runs
    // upward, so a value may move again, e.g. from 1 to 2 and then to 4.
    for (int i = 1; i <= L / 2; ++i) {
        const int k = 2 * i;
        std::pair<int, int> p{x[k] ^ M(i, cols.b), x[i] ^ M(k, cols.b)};
        x[i] = p.first;
        x[k] = p.second;
    }
    // Then swaps i with 3i under column a, running downward from L/3.
    for (int i = L / 3; i >= 1; --i) {
        const int k = 3 * i;
        std::pair<int, int> p{x[k] ^ M(i, cols.a), x[i] ^ M(k, cols.a)};
        x[i] = p.first;
        x[k] = p.second;
    }
    Bytes out(L);
    for (int i = 1; i <= L; ++i)
        out[i - 1] = static_cast<std::uint8_t>(x[i] ^ ((M(i, cols.b) + M(i, cols.a) + d) % 256));
    return out;
}

}  // namespace

// Each length from empty to a full block, with new columns each time.
TEST(BlockTransform, MatchesTheRulesAndRoundTripsEveryLength)
{
    const auto state = TestCipher();
    Random random;
    // Prepares the generator from the keys and seeds before any column is drawn.
    SeedPayload(state->keys, state->seeds, random);
    for (int length = 0; length <= kBlockSize; ++length) {
        const BlockColumns cols = DrawBlockColumns(random);
        const Bytes plain = Pattern(length, length);
        Bytes block = plain;
        EncryptBlockWith(state->keys, state->masks, cols, block);
        ASSERT_EQ(block, ReferenceEncrypt(*state, cols, plain)) << "length " << length;
        DecryptBlockWith(state->keys, state->masks, cols, block);
        ASSERT_EQ(block, plain) << "length " << length;
    }
}

TEST(BlockTransform, ColumnsArePairwiseDifferentAndInRange)
{
    Random random;
    RandomReset(random);
    RandomSeed(random, 1);
    for (int i = 0; i < 10000; ++i) {
        const BlockColumns cols = DrawBlockColumns(random);
        ASSERT_TRUE(cols.c >= 1 && cols.c <= 10 && cols.b >= 1 && cols.b <= 10 && cols.a >= 1 && cols.a <= 10);
        ASSERT_TRUE(cols.c != cols.b && cols.c != cols.a && cols.b != cols.a);
    }
}

// Encrypting an empty block must move the generator exactly as one column draw does, and must
// change nothing else.
TEST(BlockTransform, EmptyBlockStillDrawsItsColumns)
{
    const auto state = TestCipher();
    Random withEmpty, drawsOnly;
    RandomReset(withEmpty);
    RandomSeed(withEmpty, 12345);
    drawsOnly = withEmpty;

    Bytes empty;
    EncryptBlock(state->keys, state->masks, withEmpty, empty);
    DrawBlockColumns(drawsOnly);
    EXPECT_EQ(withEmpty.state, drawsOnly.state);
    EXPECT_TRUE(empty.empty());
}

TEST(BlockTransform, GeneratorRunsOnAcrossTheBlocksOfAFile)
{
    // A file of several equal blocks and a short last one, encrypted with one
    // seeding and decrypted with another seeding of the same number.
    const auto state = TestCipher();
    // Seed2 less PasswordSum, used for both the encrypting and the decrypting generator.
    const double seed = state->seeds.Seed2 - state->keys.PasswordSum;
    const std::vector<int> lengths = {kBlockSize, kBlockSize, kBlockSize, kBlockSize, 17};
    std::vector<Bytes> blocks;
    for (int length : lengths)
        blocks.push_back(Pattern(length, 0));

    Random enc;
    RandomReset(enc);
    RandomSeed(enc, seed);
    std::vector<Bytes> sealed = blocks;
    for (auto& b : sealed)
        EncryptBlock(state->keys, state->masks, enc, b);

    int differing = 0;
    // Only the equal full blocks after the first are compared with it; the short last block is
    // left out.
    for (std::size_t i = 1; i + 1 < sealed.size(); ++i)
        differing += sealed[i] != sealed[0];
    EXPECT_GT(differing, 0) << "equal blocks must not all encrypt alike";

    Random dec;
    RandomReset(dec);
    RandomSeed(dec, seed);
    std::vector<Bytes> opened = sealed;
    for (auto& b : opened)
        DecryptBlock(state->keys, state->masks, dec, b);
    EXPECT_EQ(opened, blocks);

}
