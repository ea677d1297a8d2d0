/*
 * Derives the two 15-digit job seeds from the date text, clock readings and the load time,
 * reseeding the caller's generator along the way. It makes up to kClockAttempts tries before
 * drawing both seeds from the generator alone. Shape turns a raw value into the 15-digit form, and
 * Usable is the test every accepted pair passes on either path.
 */
#include "jobs/JobSeeds.h"

#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace coffrix {
namespace {

// Attempts with the clock before the generator alone takes over. The clock
// moves on between attempts in real use, so one or two always suffice.
constexpr int kClockAttempts = 64;

// True only for whole numbers from 100000000000000 to 999999999999999.
bool IsFifteenDigitWhole(double x)
{
    return x >= 1e14 && x < 1e15 && x == std::floor(x);
}

bool Usable(double seed1, double seed2)
{
    return IsFifteenDigitWhole(seed1) && IsFifteenDigitWhole(seed2) && SeedsSealable(seed1, seed2);
}

struct Seeds {
    double seed1 = 0;
    double seed2 = 0;
};

std::optional<Seeds> DeriveFromClock(Random& random, float loadTimer, const SeedSources& sources)
{
    const std::string date = sources.dateText();
    // The year comes from the last four characters and the month below from the first two, which
    // fits the "mm-dd-yyyy" text SystemSeedSources produces.
    const double year = TextNumber(date.size() >= 4 ? date.substr(date.size() - 4) : date);
    const double t1 = sources.clock();
    const double t0 = sources.clock();
    double seed1 = t0 / (((year * 365) * 24) * 3600 + t1);

    // Each derivation reseeds the caller's generator, so its state after MakeJobSeeds depends on
    // which attempt succeeded.
    RandomSeed(random, seed1);
    const double t2 = sources.clock();
    const double r = RandomNext(random);
    const double v = (std::pow(seed1, 0.315) + std::pow(t2, 0.763)) * 23.237 * r;
    const auto shaped1 = Shape(v, 3);

    const double month = TextNumber(date.substr(0, 2));
    double seed2 = loadTimer / (((month * 30) * 24) * 3600);

    RandomSeed(random, seed2);
    const double t3 = sources.clock();
    const double r2 = RandomNext(random);
    const double w = (std::pow(seed2, 0.247) + std::pow(t3, 0.873)) * 17.526 * r2;
    const auto shaped2 = Shape(w, 4);

    if (!shaped1 || !shaped2 || !Usable(*shaped1, *shaped2))
        return std::nullopt;
    return Seeds{*shaped1, *shaped2};
}

double DrawFifteenDigits(Random& random)
{
    // Two 24-bit draws give 48 bits, plenty for 9 * 10^14 values.
    const double high = RandomNext(random);
    const double low = RandomNext(random);
    // The low draw, divided by 2^24, fills the bits below the high one. Usable still rejects any
    // result that is not 15 digits, and the loop then draws again.
    return 1e14 + std::floor((high + low / 16777216.0) * 9e14);
}

}  // namespace

SeedSources SystemSeedSources()
{
    return {
        [] { return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy")).toStdString(); },
        SystemClock,
    };
}

float SystemClock()
{
    return static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f;
}

std::optional<double> Shape(double v, int position)
{
    std::string s = NumberText(v).substr(0, 15);
    const auto dot = s.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    s.erase(dot, 1);
    std::reverse(s.begin(), s.end());
    double x = TextNumber(s);

    s = NumberText(x);
    if (s.size() != 15) {
        // A position of 0 or less wraps to a huge unsigned index and gives no top-up. The top-up
        // adds at most 4 characters, so text of under 11 digits can never reach 15 and ends empty.
        const std::string topUp = static_cast<std::size_t>(position - 1) < s.size()
            ? s.substr(position - 1, 4) : std::string();
        s = (s + topUp).substr(0, 15);
        x = TextNumber(s);
    }
    if (!IsFifteenDigitWhole(x))
        return std::nullopt;
    return x;
}

void MakeJobSeeds(JobSeeds& seeds, Random& random, float loadTimer, const SeedSources& sources)
{
    for (int attempt = 0; attempt < kClockAttempts; ++attempt) {
        if (const auto derived = DeriveFromClock(random, loadTimer, sources)) {
            seeds.Seed1 = derived->seed1;
            seeds.Seed2 = derived->seed2;
            return;
        }
    }
    double seed1, seed2;
    do {
        seed1 = DrawFifteenDigits(random);
        seed2 = DrawFifteenDigits(random);
    } while (!Usable(seed1, seed2));
    seeds.Seed1 = seed1;
    seeds.Seed2 = seed2;
}

}  // namespace coffrix
