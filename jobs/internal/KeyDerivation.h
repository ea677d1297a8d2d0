// A strong file's key, derived on a thread the job can walk away from.
// Argon2id cannot be interrupted, and at a high cost it runs for seconds;
// a job that is cancelled or fails meanwhile returns at once and leaves
// the derivation to finish on its own.
//
// Ownership: the derivation owns everything it touches -- its copy of the
// password, the header's fields and the keys it makes, in guarded memory
// held by shared ownership with the job. The job gives the derivation its
// copy and spends its own password before the thread starts; it takes the
// keys' guarded memory itself (no byte of them is copied) only once the
// thread has signalled that they are there. Whichever of the two lets go last frees
// the shared part, and with it wipes the password's copy and the keys: an
// abandoned derivation wipes its own result when it ends, and nothing of
// the job is referenced after the job has returned.
#pragma once

#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"
#include "jobs/internal/Job.h"

namespace coffrix {

// Derives `keys` from the job's strong password and `header`, spending the
// password. True once they are there; false when the job halted first (its
// failure says why; the derivation goes on without it) or Argon2id could
// not run, which fails the job: OutOfResources when its memory could not
// be had, InternalError when Argon2id refused or failed otherwise.
bool DeriveKeysAside(Job& job, const StrongHeader& header, Secret<StrongKeys>& keys);

// How many derivations are running now, those abandoned included.
int DerivationsUnderWay();

}  // namespace coffrix
