// Sealing the job seeds and telling a wrong password from the header alone.
#include "cipher/KeyTable.h"
#include "cipher/SealedHeader.h"

#include <gtest/gtest.h>

using namespace coffrix;

namespace {

CipherState KeyedWith(const ByteText& password, double seed1 = 0, double seed2 = 0)
{
    CipherState state;
    Random random;
    BuildKeyTable(state, random, password);
    state.Seed1 = seed1;
    state.Seed2 = seed2;
    return state;
}

}  // namespace

TEST(SealedHeader, OpensWithTheSamePasswordAndGivesBackTheSeeds)
{
    CipherState writer = KeyedWith("the right password", 123456789012345.0, 987654321012345.0);
    ASSERT_TRUE(SealHeader(writer));
    ASSERT_EQ(writer.HeaderText.size(), 45u);

    CipherState reader = KeyedWith("the right password");
    EXPECT_TRUE(CheckHeader(reader, writer.HeaderText));
    EXPECT_EQ(reader.Seed1, 123456789012345.0);
    EXPECT_EQ(reader.Seed2, 987654321012345.0);
}

TEST(SealedHeader, WrongPasswordAndAlteredBytesAreRefused)
{
    CipherState writer = KeyedWith("the right password", 555555555555555.0, 444444444444444.0);
    ASSERT_TRUE(SealHeader(writer));

    CipherState wrong = KeyedWith("the wrong password");
    EXPECT_FALSE(CheckHeader(wrong, writer.HeaderText)) << "a wrong password must be refused";

    CipherState right = KeyedWith("the right password");
    for (int position = 0; position < kHeaderSize; ++position) {
        ByteText altered = writer.HeaderText;
        altered[position] = static_cast<char>(altered[position] ^ 0x01);
        EXPECT_FALSE(CheckHeader(right, altered)) << "altered byte " << position + 1;
    }
}

TEST(SealedHeader, ShortStoredHeaderIsAWrongPasswordAndLeavesTheSeeds)
{
    CipherState writer = KeyedWith("the right password", 123456789012345.0, 987654321012345.0);
    ASSERT_TRUE(SealHeader(writer));
    CipherState reader = KeyedWith("the right password", 1, 2);
    for (std::size_t length : {0u, 1u, 44u}) {
        EXPECT_FALSE(CheckHeader(reader, writer.HeaderText.substr(0, length))) << length;
        EXPECT_EQ(reader.Seed1, 1);
        EXPECT_EQ(reader.Seed2, 2);
    }
}

TEST(SealedHeader, DifferentSeedsSealDifferently)
{
    CipherState a = KeyedWith("same password here", 123456789012345.0, 987654321012345.0);
    CipherState b = KeyedWith("same password here", 123456789012346.0, 987654321012345.0);
    ASSERT_TRUE(SealHeader(a));
    ASSERT_TRUE(SealHeader(b));
    EXPECT_NE(a.HeaderText, b.HeaderText);
}

TEST(SealedHeader, SeedsWhoseTextsAreTooShortAreNotSealed)
{
    struct Case { double seed1, seed2; bool sealable; };
    const Case cases[] = {
        {123456789012345.0, 987654321012345.0, true},
        {12345.0, 987654321012345.0, false},          // Seed1 text has 5 characters
        {123456789012345.0, 0.0, false},
        {-123456789012345.0, 123456789012345.0, false}, // sum 0
        {12345.6789012345, 98765.4321098765, false},  // 16 characters: would read back cut
        {12345.678901234, 98765.432109876, true},     // fractions that fit the fields
    };
    for (const auto& c : cases) {
        CipherState s = KeyedWith("a password for this", c.seed1, c.seed2);
        EXPECT_EQ(SealHeader(s), c.sealable) << c.seed1 << " " << c.seed2;
        EXPECT_EQ(s.HeaderText.size(), c.sealable ? 45u : 0u);
    }
}
