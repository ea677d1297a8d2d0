// Fresh job seeds: two whole numbers of 15 digits drawn from the date, the
// clock, the moment the main window loaded and the generator. They only need
// to differ from job to job; the sealed header carries them to the reader.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

#include <functional>
#include <optional>
#include <string>

namespace coffrix {

// Where the seeds' date and clock readings come from; tests pass their own.
struct SeedSources {
    // The date as "mm-dd-yyyy".
    std::function<std::string()> dateText;
    // Seconds since midnight, with fractions.
    std::function<float()> clock;
};

// The local date and clock.
SeedSources SystemSeedSources();

// Seconds since midnight now, as the main window records it when it loads.
float SystemClock();

// Turns a positive number into a 15-digit whole number: its first 15
// characters without their first ".", reversed, and topped up to 15 digits
// with up to 4 characters from position `position`. Empty when the number's
// text holds no "." or the result does not come to 15 digits.
std::optional<double> Shape(double v, int position);

// Sets Seed1 and Seed2. A derivation that does not come to two sealable
// 15-digit seeds (a clock at midnight, say) is drawn again with fresh clock
// readings and generator values; should the clock stand still, the
// generator alone supplies them. Always ends with sealable seeds.
void MakeJobSeeds(JobSeeds& seeds, Random& random, float loadTimer, const SeedSources& sources);

}  // namespace coffrix
