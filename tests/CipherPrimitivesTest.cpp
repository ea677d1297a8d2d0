// The generator, the integer conversions and the number texts: all of them
// are part of the file format, so exact values matter here.
#include "cipher/NumberText.h"
#include "cipher/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace coffrix;

// After a reset, the same seed gives the same 100 draws, whatever the generator drew before.
TEST(Random, SameSeedGivesSameSequenceAfterReset)
{
    Random a, b;
    RandomReset(a);
    RandomSeed(a, 123456789012345.0);
    // b has drawn before; the reset must make that irrelevant.
    RandomReset(b);
    RandomSeed(b, 7);
    RandomNext(b);
    RandomReset(b);
    RandomSeed(b, 123456789012345.0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(RandomNext(a), RandomNext(b)) << "draw " << i;
}

// A draw before seeding changes the result, so seeding mixes the seed into the existing state
// rather than replacing it.
TEST(Random, SeedFoldsInThePreviousState)
{
    Random a, b;
    RandomReset(a);
    RandomSeed(a, 5);
    RandomReset(b);
    RandomNext(b);
    RandomSeed(b, 5);
    EXPECT_NE(a.state, b.state);
}

// The sign of zero and the sign of a NaN must not change the seeding.
TEST(Random, NegativeZeroAndNaNSeedLikeTheirCanonicalForms)
{
    Random plus, minus, nan1, nan2;
    RandomReset(plus);
    RandomSeed(plus, 0.0);
    RandomReset(minus);
    RandomSeed(minus, -0.0);
    EXPECT_EQ(plus.state, minus.state);
    RandomReset(nan1);
    RandomSeed(nan1, std::numeric_limits<double>::quiet_NaN());
    RandomReset(nan2);
    RandomSeed(nan2, -std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan1.state, nan2.state);
}

TEST(Random, ValuesAreWhole24BitFractionsBelowOne)
{
    Random r;
    RandomReset(r);
    RandomSeed(r, 42);
    for (int i = 0; i < 100000; ++i) {
        const float v = RandomNext(r);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        // Scaled by 2^24 each draw is whole, so it is k/16777216 for a whole k from 0 to 16777215.
        const double k = double(v) * 16777216.0;
        ASSERT_EQ(k, std::floor(k));
    }
}

TEST(Conversions, FloorAndRoundHalfToEven)
{
    // FloorInt rounds down, e.g. -0.5 to -1; RoundInt takes ties to the even neighbour, so 998.5
    // gives 998 and 999.5 gives 1000.
    struct Case { double x; std::int64_t floor, round; };
    const Case cases[] = {
        {999.5, 999, 1000}, {998.5, 998, 998}, {62.5, 62, 62}, {0.5, 0, 0},
        {1.5, 1, 2}, {2.4999, 2, 2}, {-0.5, -1, 0}, {-1.5, -2, -2},
        {-2.7, -3, -3}, {1000.0, 1000, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloorInt(c.x), c.floor) << c.x;
        EXPECT_EQ(RoundInt(c.x), c.round) << c.x;
    }
}

TEST(NumberText, PrintsAsFifteenSignificantDigits)
{
    struct Case { double x; const char* text; };
    // At 1e15 a whole number no longer fits in 15 digits and switches to exponent form; below
    // 0.0001 it does too, e.g. 1e-05.
    const Case cases[] = {
        {123456789012345.0, "123456789012345"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1e+15"},
        {1234567890123456.0, "1.23456789012346e+15"},
        {45678.1234567891, "45678.1234567891"},
        {0.5, "0.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-2.25, "-2.25"},
        {0.0, "0"},
        {100.0, "100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText(c.x), c.text) << c.x;
}

TEST(TextNumber, ReadsTheLeadingDecimalNumber)
{
    struct Case { const char* text; double value; };
    // Zero stands for no number at all, as with "abc", "-" or ".".
    const Case cases[] = {
        {"123456789012345", 123456789012345.0},
        {"  \t42abc", 42},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {".", 0},
        {"+.5", 0.5},
        {"-12.75x", -12.75},
        {"7.", 7},
        {"1e5", 1},              // no exponent is read
        {"1.5.6", 1.5},
        {"0012", 12},
        {"\n5", 0},              // only blanks and tabs are skipped
        {"- 5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextNumber, OutOfRangeGivesZero)
{
    // Four hundred nines overflow and give 0; a one followed by 308 zeros is still in range.
    EXPECT_EQ(TextNumber(std::string(400, '9')), 0.0);
    EXPECT_EQ(TextNumber(std::string(1, '1').append(308, '0')), 1e308);
}

TEST(TextNumber, ReadsBackEveryFifteenDigitText)
{
    Random r;
    RandomReset(r);
    for (int i = 0; i < 10000; ++i) {
        // Whole numbers from 1e14 up to below 1e15, so each prints with exactly 15 digits; the
        // generator is reset but never seeded.
        const double v = std::floor(double(RandomNext(r)) * 9e14) + 1e14;
        ASSERT_EQ(TextNumber(NumberText(v)), v);
    }
}

TEST(CharCodes, RoundTripAllEightBitCodes)
{
    // Each code from 0 to 255 survives a trip to a character and back.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(CharCode(CodeChar(code)), code);
}
