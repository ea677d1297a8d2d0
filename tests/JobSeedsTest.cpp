// Job seeds: the shaping of a number into 15 digits, and seeds that always
// come out sealable, whatever the clock reads.
#include "jobs/JobSeeds.h"
#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace coffrix;

TEST(Shape, TurnsNumbersIntoFifteenDigits)
{
    // Each case pairs an input with the position passed to Shape, the exact 15-digit number
    // expected, and a reason that is printed if the case fails.
    struct Case { double v; int position; double expected; const char* why; };
    const Case cases[] = {
        {45678.1234567891, 3, 987654321876547.0, "worked example: one digit topped up"},
        {45678.1234567801, 4, 876543218765454.0, "kept text ends in 0: the reversed zero vanishes, two topped up"},
        {123.456789012345, 3, 432109876543212.0, "16 characters cut to 15: 14 digits plus one"},
    };
    for (const auto& c : cases) {
        const auto shaped = Shape(c.v, c.position);
        ASSERT_TRUE(shaped.has_value()) << c.why;
        EXPECT_EQ(*shaped, c.expected) << c.why;
        // Beyond the exact value, the shaped number must print as exactly 15 characters through
        // NumberText, the same text form that ExpectUsable checks.
        EXPECT_EQ(NumberText(*shaped).size(), 15u) << c.why;
    }
}

// Every input here must give an empty optional rather than a number: whole values such as 0.0,
// 12345.0 and 1e20, and 1.5, which has too few digits.
TEST(Shape, CannotCompleteWithoutAPointOrEnoughDigits)
{
    for (double v : {0.0, 12345.0, 123456789012345.0, 1.5, 1e20})
        EXPECT_FALSE(Shape(v, 3).has_value()) << v;
}

namespace {

// The date source always returns `date`. The clock source returns the readings in order and then
// keeps repeating the last one, so a one-reading list stands for a clock that never moves.
SeedSources FixedSources(const std::string& date, std::vector<float> readings)
{
    // The counter is held by a shared_ptr so that every copy of the clock lambda advances the same
    // position.
    auto index = std::make_shared<std::size_t>(0);
    return {[date] { return date; },
            [readings, index] { return readings[std::min((*index)++, readings.size() - 1)]; }};
}

// Each seed must be a whole number that prints as exactly 15 characters, and the pair must pass
// SeedsSealable.
void ExpectUsable(const JobSeeds& s, const char* why)
{
    for (double seed : {s.Seed1, s.Seed2}) {
        EXPECT_EQ(seed, std::floor(seed)) << why;
        EXPECT_EQ(NumberText(seed).size(), 15u) << why << ": " << NumberText(seed);
    }
    EXPECT_TRUE(SeedsSealable(s.Seed1, s.Seed2)) << why;
}

}  // namespace

TEST(MakeJobSeeds, AlwaysEndsWithSealableFifteenDigitSeeds)
{
    struct Case { const char* date; std::vector<float> clock; float loadTimer; const char* why; };
    // The cases include clocks that stand still, readings at midnight, a load timer equal to the
    // clock, and an empty date, so the date and the clock may give nothing that varies.
    const Case cases[] = {
        {"03-15-2026", {45000.25f, 45000.5f, 45000.75f, 45001.0f, 45001.5f}, 44990.0f, "an ordinary afternoon"},
        {"12-31-1999", {86399.98f}, 86399.0f, "just before midnight, clock standing still"},
        {"01-01-2027", {0.0f}, 0.0f, "exactly midnight, clock standing still, loaded at midnight"},
        {"01-01-2027", {0.0f, 0.0f, 0.0f, 0.0f, 0.01f, 0.02f, 0.03f}, 0.0f, "midnight, then the clock moves"},
        {"", {0.0f}, 0.0f, "no date at all"},
    };
    for (const auto& c : cases) {
        JobSeeds state;
        Random random;
        // Each case gets its own freshly reset generator, so no case depends on draws made by an
        // earlier one.
        RandomReset(random);
        MakeJobSeeds(state, random, c.loadTimer, FixedSources(c.date, c.clock));
        ExpectUsable(state, c.why);
    }
}

TEST(MakeJobSeeds, TwoJobsAMomentApartGetDifferentSeeds)
{
    JobSeeds first, second;
    Random random;
    RandomReset(random);
    // Both calls get identical date and clock sources; only the shared `random`, which the first
    // call has already drawn from, can make the seeds differ.
    MakeJobSeeds(first, random, 1000.0f, FixedSources("06-01-2026", {50000.0f}));
    MakeJobSeeds(second, random, 1000.0f, FixedSources("06-01-2026", {50000.0f}));
    EXPECT_TRUE(first.Seed1 != second.Seed1 || first.Seed2 != second.Seed2)
        << "the generator moves on even when the clock does not";

    JobSeeds live;
    // Real clock and date sources, with no expected value: only the shape and sealability of the
    // seeds are checked.
    MakeJobSeeds(live, random, SystemClock(), SystemSeedSources());
    ExpectUsable(live, "the system clock");
}
