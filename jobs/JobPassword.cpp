#include "jobs/JobPassword.h"

#include "cipher/KeyTable.h"

#include <cassert>

namespace coffrix {

JobPassword JobPassword::Classic(Secret<PasswordKeys> keys, int uses)
{
    JobPassword password(FileFormat::Classic, uses);
    password.keys_.emplace(std::move(keys));
    return password;
}

JobPassword JobPassword::Strong(SecretBytes bytes, int uses)
{
    JobPassword password(FileFormat::Strong, uses);
    password.password_ = std::move(bytes);
    return password;
}

JobPassword JobPassword::FromPassword(FileFormat format, SecretBytes password, Random& random, int uses)
{
    if (format == FileFormat::Strong)
        return Strong(std::move(password), uses);
    Secret<PasswordKeys> keys;
    BuildKeyTable(*keys, random, password.Bytes());
    return Classic(std::move(keys), uses);
}

bool JobPassword::SameAs(const JobPassword& other) const
{
    if (format_ != other.format_ || Held() != other.Held())
        return false;
    if (format_ == FileFormat::Classic)
        return !keys_ || keys_->SameAs(*other.keys_);
    return password_.SameAs(other.password_);
}

const PasswordKeys& JobPassword::ClassicKeys() const
{
    assert(format_ == FileFormat::Classic && keys_);
    return **keys_;
}

std::span<const std::uint8_t> JobPassword::StrongPassword() const
{
    assert(format_ == FileFormat::Strong);
    return password_.Bytes();
}

void JobPassword::Spend()
{
    if (uses_ > 0 && --uses_ == 0) {
        keys_.reset();  // freeing guarded memory wipes it
        password_ = SecretBytes();
    }
}

}  // namespace coffrix
