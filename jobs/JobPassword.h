// What a job is given of the user's password, in guarded memory (see
// cipher/Secret.h), in the form each format needs: for the strong format
// the password itself (NFC, UTF-8), from which each job derives a key with
// its own file's salt; for the classic format the keys built from it when
// it was typed. A password may hold both, for a batch of files of both
// formats; a file whose format finds no form of its own does not open.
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
    // Holds nothing yet, for one job.
    JobPassword() = default;
    // The form `format` needs, from the password's bytes under that
    // format's rule (ui/PasswordRule.h): Latin-1 for classic, whose keys
    // are built at once with `random` and the bytes wiped; NFC UTF-8 for
    // strong.
    static JobPassword For(FileFormat format, SecretBytes password, Random& random);
    void Add(FileFormat format, SecretBytes password, Random& random);

    // Whether it holds the form `format` needs (until it is spent).
    bool Has(FileFormat format) const;
    // Whether anything is still held: false once the last job that needs it
    // has spent it.
    bool Held() const { return uses_ > 0 && (keys_ || !password_.Empty()); }
    // Only while Has(Classic).
    const PasswordKeys& ClassicKeys() const;
    // Only while Has(Strong).
    std::span<const std::uint8_t> StrongPassword() const;

    // Whether two entries hold the same forms of the same password,
    // compared in constant time.
    bool SameAs(const JobPassword& other) const;
    // How many jobs it is to serve.
    void SetUses(int uses) { uses_ = uses; }

    // One job is done with it; the last one wipes it.
    void Spend();

private:
    int uses_ = 1;
    std::optional<Secret<PasswordKeys>> keys_;
    SecretBytes password_;
};

}  // namespace coffrix
