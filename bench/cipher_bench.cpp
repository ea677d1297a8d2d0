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

// Holds the key table, the fixed seeds and the mask tables that one block transform uses; it is
// created through make_unique, so it lives on the heap.
struct Keyed {
    PasswordKeys keys;
    JobSeeds seeds{123456789012345.0, 987654321012345.0};
    MaskTables masks;
};

// One template serves both the encrypt and decrypt benchmarks: before the timed loop it builds the
// key table from a fixed password, then the mask tables from the fixed seeds, then calls
// SeedPayload, in that order.
template <void (*Transform)(const PasswordKeys&, const MaskTables&, Random&, std::span<std::uint8_t>)>
void BM_Block(benchmark::State& bench)
{
    const auto keyed = std::make_unique<Keyed>();
    Random random;
    BuildKeyTable(keyed->keys, random, "benchmark password");
    BuildMaskTable(keyed->keys, keyed->seeds, keyed->masks, random);
    SeedPayload(keyed->keys, keyed->seeds, random);
    // The block is transformed in place, so each pass works on the previous pass's output.
    std::vector<std::uint8_t> block(kBlockSize, 0x5a);
    for (auto _ : bench) {
        Transform(keyed->keys, keyed->masks, random, block);
        // DoNotOptimize and ClobberMemory keep the compiler from dropping or moving the writes to
        // the block.
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kBlockSize);
}

// A baseline that copies the same block size in the same run, for comparison.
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
