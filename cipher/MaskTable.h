// The mask table: ten columns of 1001 byte masks drawn from the two job
// seeds and filtered through the password's KeyTable.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"

namespace coffrix {

// Reads Seed1, Seed2 and KeyTable; fills MaskTable and MaskRuns. The odd
// columns come from Seed1 after a reset, the even ones from Seed2 folded into
// the state the odd columns left, without a reset in between.
void BuildMaskTable(CipherState& state, Random& random);

}  // namespace coffrix
