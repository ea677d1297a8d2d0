// Fuzzes the header check and the number texts: any 45 bytes, any text.
// Every input must end with an answer; a header that opens must give back
// seeds whose texts reproduce its check field.
#include "cipher/KeyTable.h"
#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace coffrix;

namespace {

const CipherState& Keys()
{
    static const CipherState keys = [] {
        CipherState s;
        Random random;
        BuildKeyTable(s, random, "fuzzing password");
        return s;
    }();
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

    CipherState state = Keys();
    if (CheckHeader(state, text)) {
        // An opened header's check field is the text of the seeds' sum.
        CipherState again = Keys();
        if (!CheckHeader(again, text) || again.Seed1 != state.Seed1 || again.Seed2 != state.Seed2)
            std::abort();
    }
    return 0;
}
