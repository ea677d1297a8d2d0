// The mask table: ten columns of 1001 byte masks drawn from the two job
// seeds and filtered through the password's KeyTable.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

namespace coffrix {

// Fills MaskTable and MaskRuns from KeyTable, Seed1 and Seed2. The odd
// columns come from Seed1 after a reset, the even ones from Seed2 folded
// into the state the odd columns left, without a reset in between.
void BuildMaskTable(const PasswordKeys& keys, const JobSeeds& seeds, MaskTables& masks, Random& random);

}  // namespace coffrix
