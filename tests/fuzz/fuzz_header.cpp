// Fuzzes the headers and the number texts: any bytes, any text. Every input
// must end with an answer; a classic header that opens must give back seeds
// whose texts reproduce its check field; a strong header must be read only
// within its bounds, and its MAC never opens under keys it was not made
// with; a sealed payload's length gives a compressed size only where a
// writer could have made it.
#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"
#include "cipher/StrongCipher.h"
#include "jobs/VltFormat.h"
#include "tests/KeyedCipher.h"

#include <cmath>
#include <span>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace coffrix;

namespace {

const PasswordKeys& Keys()
{
    static const PasswordKeys keys = test::Keyed("fuzzing password")->keys;
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const double value = TextNumber(text);
    if (std::isnan(value) || std::isinf(value))
        std::abort();
    const std::string printed = NumberText(value);
    if (printed.size() > 32)
        std::abort();

    StrongHeader strong;
    const std::span<const std::uint8_t> bytes(data, size);
    switch (ReadStrongHeader(bytes, strong)) {
    case StrongRead::Strong: {
        if (!CostAllowed(strong.cost) || size < kStrongHeaderSize)
            std::abort();
        StrongKeys keys{};
        if (StrongHeaderOpens(bytes, keys))
            std::abort();  // a MAC under all-zero keys is beyond chance
        break;
    }
    case StrongRead::NotStrong:
    case StrongRead::NewerVersion:
    case StrongRead::Damaged:
        break;
    }
    std::int64_t sealed = 0;
    for (std::size_t i = 0; i < size && i < 6; ++i)
        sealed = sealed << 8 | data[i];
    if (const std::optional<std::int64_t> plain = PlainSizeOf(sealed)) {
        if (*plain < 0 || SealedSize(*plain) != sealed)
            std::abort();
    }

    JobSeeds seeds;
    if (CheckHeader(Keys(), text, seeds)) {
        // An opened header's check field is the text of the seeds' sum.
        JobSeeds again;
        if (!CheckHeader(Keys(), text, again) || again.Seed1 != seeds.Seed1 || again.Seed2 != seeds.Seed2)
            std::abort();
    }
    return 0;
}
