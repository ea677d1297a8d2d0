#include "cipher/SealedHeader.h"

#include "cipher/NumberText.h"

namespace coffrix {
namespace {

std::string FieldText(double x)
{
    return NumberText(x).substr(0, kFieldSize);
}

}  // namespace

bool SeedsSealable(double seed1, double seed2)
{
    // Each field must be filled, and the seeds must read back from their
    // fields exactly: the reader keys its mask table with what it reads.
    return NumberText(seed1).size() >= kFieldSize && NumberText(seed2).size() >= kFieldSize
        && NumberText(seed1 + seed2).size() >= kFieldSize
        && TextNumber(FieldText(seed1)) == seed1 && TextNumber(FieldText(seed2)) == seed2;
}

bool SealHeader(CipherState& state)
{
    state.HeaderText.clear();
    if (!SeedsSealable(state.Seed1, state.Seed2))
        return false;

    const std::string fields[3] = {FieldText(state.Seed1), FieldText(state.Seed2),
                                   FieldText(state.Seed1 + state.Seed2)};
    ByteText header(kHeaderSize, ' ');
    for (int f = 0; f < 3; ++f) {
        for (int i = 1; i <= kFieldSize; ++i) {
            const int k = f * kFieldSize + i;
            header[k - 1] = CodeChar(state.KeyTable[k] ^ CharCode(fields[f][i - 1]));
        }
    }
    state.HeaderText = header;
    return true;
}

bool CheckHeader(CipherState& state, const ByteText& stored)
{
    if (stored.size() < static_cast<std::size_t>(kHeaderSize))
        return false;

    std::string fields[3];
    for (int f = 0; f < 3; ++f) {
        fields[f].resize(kFieldSize);
        for (int i = 1; i <= kFieldSize; ++i) {
            const int k = f * kFieldSize + i;
            fields[f][i - 1] = CodeChar(state.KeyTable[k] ^ CharCode(stored[k - 1]));
        }
    }
    state.Seed1 = TextNumber(fields[0]);
    state.Seed2 = TextNumber(fields[1]);
    return FieldText(state.Seed1 + state.Seed2) == fields[2];
}

}  // namespace coffrix
