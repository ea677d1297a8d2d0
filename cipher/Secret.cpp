#include "cipher/Secret.h"

#include <sodium.h>

#include <atomic>
#include <stdexcept>

namespace coffrix {
namespace {

// Deeper than anything the cipher's functions and libsodium's use below
// the frame that calls them (Argon2id about 7 KiB, Qt's normalisation,
// HMAC and ChaCha20-Poly1305 about 3 KiB each), and cheap: a few
// microseconds.
constexpr std::size_t kClearedStack = 64 * 1024;

std::atomic<bool> lockFailed{false};

}  // namespace

void EnsureSodium()
{
    // sodium_init may be called again and from several threads; it says 1
    // when it had already run.
    static const int ready = sodium_init();
    if (ready < 0)
        throw std::runtime_error("the cryptography library could not start");
}

void ClearStack()
{
    sodium_stackzero(kClearedStack);
}

void WipeBytes(void* bytes, std::size_t size)
{
    if (size > 0)
        sodium_memzero(bytes, size);
}

bool SecretsLocked()
{
    return !lockFailed.load();
}

SecretBytes::SecretBytes(std::size_t capacity)
{
    EnsureSodium();
    data_ = static_cast<std::uint8_t*>(sodium_malloc(capacity == 0 ? 1 : capacity));
    if (data_ == nullptr)
        throw std::bad_alloc();
    capacity_ = capacity;
    sodium_memzero(data_, capacity_);
    // sodium_malloc locks the pages it hands out but does not say whether
    // that worked; locking them again costs nothing and tells.
    if (sodium_mlock(data_, capacity == 0 ? 1 : capacity) != 0)
        lockFailed.store(true);
}

SecretBytes::~SecretBytes()
{
    Free();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecretBytes::Free()
{
    // sodium_free wipes the memory before it lets go of it.
    if (data_ != nullptr)
        sodium_free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SecretBytes::Resize(std::size_t size)
{
    size_ = size < capacity_ ? size : capacity_;
    if (capacity_ > size_)
        sodium_memzero(data_ + size_, capacity_ - size_);
}

bool SecretBytes::Append(std::uint8_t byte)
{
    if (size_ == capacity_)
        return false;
    data_[size_++] = byte;
    return true;
}

void SecretBytes::Wipe()
{
    if (data_ != nullptr)
        sodium_memzero(data_, capacity_);
    size_ = 0;
}

bool SecretBytes::SameAs(const SecretBytes& other) const
{
    if (size_ != other.size_)
        return false;
    return size_ == 0 || sodium_memcmp(data_, other.data_, size_) == 0;
}

}  // namespace coffrix
