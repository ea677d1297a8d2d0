// The sealed header: the two job seeds and a check field, as three decimal
// texts of 15 characters, each byte XORed with the password's KeyTable[1..45].
// Opening it with another password yields noise whose check field fails.
#pragma once

#include "cipher/CipherState.h"

namespace coffrix {

// True when the first 15 characters of the texts of Seed1, Seed2 and their
// sum are all present and the two seeds read back exactly from their first
// 15 characters, so that a reader recovers the very seeds the writer used.
bool SeedsSealable(double seed1, double seed2);

// Seals Seed1 and Seed2 under KeyTable into HeaderText. Returns false, and
// leaves HeaderText empty, when the seeds are not sealable: such a header
// could never be opened again.
bool SealHeader(CipherState& state);

// Opens a stored header with KeyTable. Sets Seed1 and Seed2 from it (even
// when the check then fails) and returns true when the check field matches;
// false means a wrong password. A header shorter than 45 bytes is a wrong
// password and changes nothing.
bool CheckHeader(CipherState& state, const ByteText& stored);

}  // namespace coffrix
