// Block transform throughput on full blocks, beside memcpy of the same
// block in the same run.
#include "cipher/BlockTransform.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace coffrix;

namespace {

std::unique_ptr<CipherState> Keyed()
{
    auto state = std::make_unique<CipherState>();
    Random random;
    BuildKeyTable(*state, random, "benchmark password");
    state->Seed1 = 123456789012345.0;
    state->Seed2 = 987654321012345.0;
    BuildMaskTable(*state, random);
    return state;
}

template <void (*Transform)(const CipherState&, Random&, std::span<std::uint8_t>)>
void BM_Block(benchmark::State& bench)
{
    const auto state = Keyed();
    Random random;
    SeedPayload(*state, random);
    std::vector<std::uint8_t> block(kBlockSize, 0x5a);
    for (auto _ : bench) {
        Transform(*state, random, block);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kBlockSize);
}

void BM_Memcpy(benchmark::State& bench)
{
    std::vector<std::uint8_t> from(kBlockSize, 0x5a), to(kBlockSize);
    for (auto _ : bench) {
        std::memcpy(to.data(), from.data(), kBlockSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kBlockSize);
}

}  // namespace

BENCHMARK(BM_Block<EncryptBlock>)->Name("EncryptBlock/16384");
BENCHMARK(BM_Block<DecryptBlock>)->Name("DecryptBlock/16384");
BENCHMARK(BM_Memcpy)->Name("memcpy/16384");
BENCHMARK_MAIN();
