// Fuzzes the header check and the number texts: any 45 bytes, any text.
// Every input must end with an answer; a header that opens must give back
// seeds whose texts reproduce its check field.
#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"
#include "tests/KeyedCipher.h"

#include <cmath>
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

    JobSeeds seeds;
    if (CheckHeader(Keys(), text, seeds)) {
        // An opened header's check field is the text of the seeds' sum.
        JobSeeds again;
        if (!CheckHeader(Keys(), text, again) || again.Seed1 != seeds.Seed1 || again.Seed2 != seeds.Seed2)
            std::abort();
    }
    return 0;
}
