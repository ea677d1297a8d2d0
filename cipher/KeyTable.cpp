#include "cipher/KeyTable.h"

#include "cipher/NumberText.h"
#include "cipher/Secret.h"

#include <cassert>
#include <utility>

namespace coffrix {

void BuildKeyTable(PasswordKeys& keys, Random& random, std::span<const std::uint8_t> password)
{
    SecretBytes work(1001);
    work.Resize(1001);
    BuildKeyTableWith(keys, random, password, std::span<std::uint8_t, 1001>(work.Data(), 1001));
    // PasswordSum and parts of the table passed through its locals.
    ClearStack();
}

// Out of line, so that its locals lie below the frame that clears them.
[[gnu::noinline]] void BuildKeyTableWith(PasswordKeys& keys, Random& random,
                                         std::span<const std::uint8_t> password, std::span<std::uint8_t, 1001> work)
{
    assert(password.size() >= 10);
    const int n = static_cast<int>(password.size());

    std::int32_t sum = 0;
    for (int i = 1; i <= n; ++i)
        sum += i * password[static_cast<std::size_t>(i - 1)];
    keys.PasswordSum = sum;

    auto& key = keys.KeyTable;
    RandomReset(random);
    RandomSeed(random, sum);
    for (int i = 0; i < kKeyTableSize; ++i) {
        const double r = RandomNext(random);
        const std::int64_t v = FloorInt(r * sum + (i + 1));
        key[i] = static_cast<std::uint8_t>(((v % 256) + 256) % 256);
    }

    // Work text: the password repeated, cut to 1000 characters; positions
    // count from 1, so s[0] stands unused.
    std::uint8_t* s = work.data();
    for (int i = 1; i <= 1000; ++i)
        s[i] = password[static_cast<std::size_t>((i - 1) % n)];
    for (int i = 1; i <= 333; ++i)
        std::swap(s[i], s[3 * i]);
    for (int i = 500; i >= 1; --i)
        std::swap(s[i], s[2 * i]);

    RandomReset(random);
    RandomSeed(random, sum);
    for (int i = 1; i <= 1000; ++i) {
        const double r = RandomNext(random);
        const auto j = static_cast<int>(RoundInt(r * 1000));
        key[i] = static_cast<std::uint8_t>(s[i] ^ key[j] ^ key[i]);
    }
}

}  // namespace coffrix
