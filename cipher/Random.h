// The repeatable random source the cipher is keyed from, and the two
// real-to-integer conversions used around it.
//
// Files written in one run are read in another, so the sequence must be the
// same on every machine: a 64-bit state advanced by a fixed Weyl step and
// finalised by a 64-bit mixer, yielding 24-bit single-precision values.
#pragma once

#include <cstdint>

namespace coffrix {

struct Random {
    std::uint64_t state = 0;
};

// Fixed start state; after it, a seeding depends on its number alone.
void RandomReset(Random& random);

// Folds the bits of x into the current state.
void RandomSeed(Random& random, double x);

// The next value k / 2^24, k in 0 .. 2^24 - 1, so always in [0, 1).
float RandomNext(Random& random);

// Largest integer not above x.
std::int64_t FloorInt(double x);

// Nearest integer; an exact half goes to the even neighbour. Independent of
// the floating-point rounding mode in force.
std::int64_t RoundInt(double x);

}  // namespace coffrix
