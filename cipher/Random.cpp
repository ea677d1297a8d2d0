/*
 * A deterministic generator: seeding folds a double's bit pattern into the state, and each draw
 * steps the state by a fixed constant and mixes it.
 */
#include "cipher/Random.h"

#include <bit>
#include <cmath>

namespace coffrix {
namespace {

constexpr std::uint64_t kResetState = 0x243F6A8885A308D3ULL;
constexpr std::uint64_t kWeylStep = 0x9E3779B97F4A7C15ULL;

std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

void RandomReset(Random& random)
{
    random.state = kResetState;
}

void RandomSeed(Random& random, double x)
{
    std::uint64_t bits;
    // Every NaN seeds with one pattern, so NaN payload bits cannot change the stream.
    if (std::isnan(x))
        bits = 0x7FF8000000000000ULL;
    else if (x == 0.0)
        bits = 0;  // -0.0 seeds as +0.0
    else
        bits = std::bit_cast<std::uint64_t>(x);
    random.state = Mix(random.state ^ bits);
}

float RandomNext(Random& random)
{
    random.state += kWeylStep;
    // A 24-bit integer is exact in a float, so the quotient never rounds up to 1.
    return static_cast<float>(Mix(random.state) >> 40) / 16777216.0f;
}

std::int64_t FloorInt(double x)
{
    return static_cast<std::int64_t>(std::floor(x));
}

std::int64_t RoundInt(double x)
{
    const double below = std::floor(x);
    const double fraction = x - below;
    auto result = static_cast<std::int64_t>(below);
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 floors to -3, then goes to
    // -2.
    if (fraction > 0.5 || (fraction == 0.5 && (result & 1) != 0))
        ++result;
    return result;
}

}  // namespace coffrix
