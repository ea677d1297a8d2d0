// The password's keys: PasswordSum, a weighted sum of its character codes,
// and KeyTable, 1001 bytes mixing a password-seeded random stream with a
// shuffled copy of the password.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace coffrix {

// Fills PasswordSum and KeyTable from a password of 10 to 40 characters
// (Latin-1 bytes). Shorter passwords are the caller's fault: the work text
// needs at least 10 characters to reach 1000. The generator is reset twice,
// so the result depends on the password alone. The work text, which holds
// the password many times over, lives in guarded memory.
void BuildKeyTable(PasswordKeys& keys, Random& random, std::span<const std::uint8_t> password);

// The same with the caller's work text of 1001 bytes, wherever it lies: an
// attacker's loop, which the benchmarks time, keeps it in plain memory.
void BuildKeyTableWith(PasswordKeys& keys, Random& random, std::span<const std::uint8_t> password,
                       std::span<std::uint8_t, 1001> work);

// The same for a password that is no secret: test vectors and tests.
inline void BuildKeyTable(PasswordKeys& keys, Random& random, std::string_view password)
{
    BuildKeyTable(keys, random, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()});
}

}  // namespace coffrix
