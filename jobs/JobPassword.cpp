/*
 * Holds a password in the form its format's traits ask for: the text itself, or a key table built
 * at once. For fills a new holder and Add fills another form, so one holder can serve both
 * formats. SetUses sets how many Spend calls it takes to wipe it.
 */
#include "jobs/JobPassword.h"

#include "cipher/KeyTable.h"
#include "jobs/FormatTraits.h"

#include <cassert>

namespace coffrix {

JobPassword JobPassword::For(FileFormat format, SecretBytes password, Random& random)
{
    JobPassword held;
    held.Add(format, std::move(password), random);
    return held;
}

void JobPassword::Add(FileFormat format, SecretBytes password, Random& random)
{
    // The form is chosen by the format's traits, not by the format itself.
    switch (TraitsOf(format).passwordForm) {
    case PasswordForm::Text:
        password_ = std::move(password);
        return;
    case PasswordForm::KeyTable: {
        Secret<PasswordKeys> keys;
        BuildKeyTable(*keys, random, password.Bytes());
        keys_.emplace(std::move(keys));
        return;
    }
    }
}

bool JobPassword::Has(FileFormat format) const
{
    switch (TraitsOf(format).passwordForm) {
    case PasswordForm::Text:
        return !password_.Empty();
    case PasswordForm::KeyTable:
        return keys_.has_value();
    }
    return false;
}

// The assert checks only in debug builds; callers must first check Has(Classic).
const PasswordKeys& JobPassword::ClassicKeys() const
{
    assert(keys_);
    return **keys_;
}

std::span<const std::uint8_t> JobPassword::StrongPassword() const
{
    return password_.Bytes();
}

bool JobPassword::SameAs(const JobPassword& other) const
{
    // Holders with different forms differ at once; only holders of the same shape go on to compare
    // contents.
    if (keys_.has_value() != other.keys_.has_value() || password_.Empty() != other.password_.Empty())
        return false;
    // Both comparisons are computed before they are combined, so a difference in the keys does not
    // skip the password comparison. Two holders without keys count as equal here.
    const bool sameKeys = !keys_ || keys_->SameAs(*other.keys_);
    const bool samePassword = password_.SameAs(other.password_);
    return sameKeys && samePassword;
}

void JobPassword::Spend()
{
    // With SetUses(2), the first Spend leaves 1 and the second reaches 0 and wipes; at 0 or below
    // nothing changes.
    if (uses_ > 0 && --uses_ == 0) {
        keys_.reset();  // freeing guarded memory wipes it
        password_ = SecretBytes();
    }
}

}  // namespace coffrix
