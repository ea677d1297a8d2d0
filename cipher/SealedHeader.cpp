#include "cipher/SealedHeader.h"

#include "cipher/NumberText.h"
#include "cipher/Secret.h"

namespace coffrix {
namespace {

std::string FieldText(double x)
{
    return NumberText(x).substr(0, kFieldSize);
}

// Out of line, as Open is, so that the fields lie below the frame that
// clears them: beside the sealed header they give KeyTable[1..45].
[[gnu::noinline]] ByteText Seal(const PasswordKeys& keys, const JobSeeds& seeds)
{
    const std::string fields[3] = {FieldText(seeds.Seed1), FieldText(seeds.Seed2),
                                   FieldText(seeds.Seed1 + seeds.Seed2)};
    ByteText header(kHeaderSize, ' ');
    for (int f = 0; f < 3; ++f) {
        for (int i = 1; i <= kFieldSize; ++i) {
            const int k = f * kFieldSize + i;
            header[k - 1] = CodeChar(keys.KeyTable[k] ^ CharCode(fields[f][i - 1]));
        }
    }
    return header;
}

[[gnu::noinline]] bool Open(const PasswordKeys& keys, const ByteText& stored, JobSeeds& seeds)
{
    std::string fields[3];
    for (int f = 0; f < 3; ++f) {
        fields[f].resize(kFieldSize);
        for (int i = 1; i <= kFieldSize; ++i) {
            const int k = f * kFieldSize + i;
            fields[f][i - 1] = CodeChar(keys.KeyTable[k] ^ CharCode(stored[k - 1]));
        }
    }
    seeds.Seed1 = TextNumber(fields[0]);
    seeds.Seed2 = TextNumber(fields[1]);
    return FieldText(seeds.Seed1 + seeds.Seed2) == fields[2];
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

std::optional<ByteText> SealHeader(const PasswordKeys& keys, const JobSeeds& seeds)
{
    if (!SeedsSealable(seeds.Seed1, seeds.Seed2))
        return std::nullopt;
    ByteText header = Seal(keys, seeds);
    ClearStack();
    return header;
}

bool CheckHeader(const PasswordKeys& keys, const ByteText& stored, JobSeeds& seeds)
{
    if (stored.size() < static_cast<std::size_t>(kHeaderSize))
        return false;
    const bool opens = Open(keys, stored, seeds);
    ClearStack();
    return opens;
}

}  // namespace coffrix
