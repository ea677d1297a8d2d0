// The sealed header: the two job seeds and a check field, as three decimal
// texts of 15 characters, each byte XORed with the password's KeyTable[1..45].
// Opening it with another password yields noise whose check field fails.
#pragma once

#include "cipher/CipherState.h"

#include <optional>

namespace coffrix {

// True when the first 15 characters of the texts of Seed1, Seed2 and their
// sum are all present and the two seeds read back exactly from their first
// 15 characters, so that a reader recovers the very seeds the writer used.
bool SeedsSealable(double seed1, double seed2);

// The 45 header bytes: Seed1 and Seed2 sealed under KeyTable. Nothing when
// the seeds are not sealable: such a header could never be opened again.
std::optional<ByteText> SealHeader(const PasswordKeys& keys, const JobSeeds& seeds);

// Opens a stored header with KeyTable. Sets `seeds` from it (even when the
// check then fails) and returns true when the check field matches; false
// means a wrong password. A header shorter than 45 bytes is a wrong
// password and changes nothing.
bool CheckHeader(const PasswordKeys& keys, const ByteText& stored, JobSeeds& seeds);

}  // namespace coffrix
