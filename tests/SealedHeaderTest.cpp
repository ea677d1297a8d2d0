// Sealing the job seeds and telling a wrong password from the header alone.
#include "cipher/SealedHeader.h"
#include "tests/KeyedCipher.h"

#include <gtest/gtest.h>

using namespace coffrix;
using namespace coffrix::test;

namespace {

PasswordKeys KeysOf(const ByteText& password)
{
    // Returns the keys member of what Keyed gives for this password.
    return Keyed(password)->keys;
}

}  // namespace

TEST(SealedHeader, OpensWithTheSamePasswordAndGivesBackTheSeeds)
{
    const std::optional<ByteText> header =
        SealHeader(KeysOf("the right password"), {123456789012345.0, 987654321012345.0});
    ASSERT_TRUE(header);
    ASSERT_EQ(header->size(), 45u);

    JobSeeds read;
    // The keys are derived again from the same text rather than reused, so opening depends only on
    // the password.
    EXPECT_TRUE(CheckHeader(KeysOf("the right password"), *header, read));
    EXPECT_EQ(read.Seed1, 123456789012345.0);
    EXPECT_EQ(read.Seed2, 987654321012345.0);
}

TEST(SealedHeader, WrongPasswordAndAlteredBytesAreRefused)
{
    const std::optional<ByteText> header =
        SealHeader(KeysOf("the right password"), {555555555555555.0, 444444444444444.0});
    ASSERT_TRUE(header);

    JobSeeds read;
    EXPECT_FALSE(CheckHeader(KeysOf("the wrong password"), *header, read)) << "a wrong password must be refused";

    const PasswordKeys right = KeysOf("the right password");
    // Flips the lowest bit of each header byte in turn. Every single-bit change must be refused,
    // whatever field it lands in.
    for (int position = 0; position < kHeaderSize; ++position) {
        ByteText altered = *header;
        altered[static_cast<std::size_t>(position)] = static_cast<char>(altered[static_cast<std::size_t>(position)] ^ 0x01);
        EXPECT_FALSE(CheckHeader(right, altered, read)) << "altered byte " << position + 1;
    }
}

TEST(SealedHeader, ShortStoredHeaderIsAWrongPasswordAndLeavesTheSeeds)
{
    const PasswordKeys keys = KeysOf("the right password");
    const std::optional<ByteText> header = SealHeader(keys, {123456789012345.0, 987654321012345.0});
    ASSERT_TRUE(header);
    // The seeds start as {1, 2} so the test can see that a refused check leaves them as they were.
    JobSeeds read{1, 2};
    // The lengths are empty, one byte, and one byte short of the 45-byte header asserted above.
    for (std::size_t length : {0u, 1u, 44u}) {
        EXPECT_FALSE(CheckHeader(keys, header->substr(0, length), read)) << length;
        EXPECT_EQ(read.Seed1, 1);
        EXPECT_EQ(read.Seed2, 2);
    }
}

TEST(SealedHeader, DifferentSeedsSealDifferently)
{
    const PasswordKeys keys = KeysOf("same password here");
    const std::optional<ByteText> a = SealHeader(keys, {123456789012345.0, 987654321012345.0});
    // The seeds differ only in the last digit of Seed1, and that alone must change the sealed
    // bytes.
    const std::optional<ByteText> b = SealHeader(keys, {123456789012346.0, 987654321012345.0});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(SealedHeader, SeedsWhoseTextsAreTooShortAreNotSealed)
{
    // Each case says whether SealHeader must give a header. Any header it does give must be 45
    // bytes long.
    struct Case { double seed1, seed2; bool sealable; };
    const Case cases[] = {
        {123456789012345.0, 987654321012345.0, true},
        {12345.0, 987654321012345.0, false},          // Seed1 text has 5 characters
        {123456789012345.0, 0.0, false},
        {-123456789012345.0, 123456789012345.0, false}, // sum 0
        {12345.6789012345, 98765.4321098765, false},  // 16 characters: would read back cut
        {12345.678901234, 98765.432109876, true},     // fractions that fit the fields
    };
    const PasswordKeys keys = KeysOf("a password for this");
    for (const auto& c : cases) {
        const std::optional<ByteText> header = SealHeader(keys, {c.seed1, c.seed2});
        // On a mismatch, the failure message names the seeds.
        EXPECT_EQ(header.has_value(), c.sealable) << c.seed1 << " " << c.seed2;
        if (header) {
            EXPECT_EQ(header->size(), 45u);
        }
    }
}
