// The password dialog scores the password after every key: the time one
// estimate takes, guarded copy and wiping included, by length. Passwords
// made of words, digits and symbols, as people type them.
#include "ui/PasswordStrength.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace coffrix;

namespace {

void BM_Strength(benchmark::State& bench)
{
    const std::string pattern = "Summer2024!qwerty#password-Grebe lantern 42 ";
    std::vector<char32_t> password;
    for (std::int64_t i = 0; i < bench.range(0); ++i)
        password.push_back(static_cast<unsigned char>(pattern[static_cast<std::size_t>(i) % pattern.size()]));
    for (auto _ : bench) {
        PasswordStrength strength = EstimateStrength(password);
        benchmark::DoNotOptimize(strength.score);
    }
}
BENCHMARK(BM_Strength)->Arg(12)->Arg(40)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
