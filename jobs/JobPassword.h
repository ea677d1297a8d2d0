// What a job is given of the user's password, in guarded memory (see
// cipher/Secret.h): for the classic format the keys built from the password
// when it was typed; for the strong format the password itself (NFC,
// UTF-8), from which each job derives a key with its own file's salt.
//
// One JobPassword may serve several jobs in a row. Each job spends it once:
// a strong job as soon as its key is derived, before it reads its file; a
// classic job when it ends. The last spending wipes it, and so does its
// destructor, whatever happened.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Random.h"
#include "cipher/Secret.h"
#include "jobs/VltFormat.h"

#include <optional>
#include <span>

namespace coffrix {

class JobPassword {
public:
    static JobPassword Classic(Secret<PasswordKeys> keys, int uses = 1);
    static JobPassword Strong(SecretBytes password, int uses = 1);
    // From the password's bytes under its format's rule (Latin-1 for
    // classic, NFC UTF-8 for strong): a classic password is made into its
    // keys at once with `random`, and its bytes wiped.
    static JobPassword FromPassword(FileFormat format, SecretBytes password, Random& random, int uses = 1);

    // Whether two entries hold the same password (or classic keys),
    // compared in constant time.
    bool SameAs(const JobPassword& other) const;
    // How many jobs it is yet to serve.
    void SetUses(int uses) { uses_ = uses; }

    FileFormat Format() const { return format_; }
    // Whether what it held is still there: false once the last job that
    // needs it has spent it.
    bool Held() const { return uses_ > 0; }
    // Classic only, while held.
    const PasswordKeys& ClassicKeys() const;
    // Strong only, while held.
    std::span<const std::uint8_t> StrongPassword() const;

    // One job is done with it; the last one wipes it.
    void Spend();

private:
    JobPassword(FileFormat format, int uses) : format_(format), uses_(uses) {}

    FileFormat format_;
    int uses_;
    std::optional<Secret<PasswordKeys>> keys_;
    SecretBytes password_;
};

}  // namespace coffrix
