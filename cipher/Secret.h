// Secrets in memory that libsodium guards: kept out of swap where the
// system allows it, left out of core dumps, fenced by guard pages, and
// wiped when freed. The password, the keys derived from it and every table
// built from those live here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace coffrix {

// Makes libsodium ready; cheap after the first call, and safe from any
// thread. Throws std::runtime_error when it cannot start.
void EnsureSodium();

// Wipes the stack below the caller's frame, where the functions it called
// kept what they worked on: copies of keys, hash and cipher states, parts
// of tables. Whatever held a secret calls it on the thread that held it,
// once those functions have returned: a thread's stack outlives its work,
// and the next work on it overwrites only what it needs.
void ClearStack();

// Overwrites `bytes` with zeros in a way the compiler keeps.
void WipeBytes(void* bytes, std::size_t size);

// False once some guarded memory could not be locked in RAM (the limit of
// locked memory, RLIMIT_MEMLOCK, is too low): it is still guarded and left
// out of core dumps, but the system may write it to swap.
bool SecretsLocked();

// Guarded bytes: room for `capacity`, of which the first Size() count.
// Move-only; never converted to another type implicitly.
class SecretBytes {
public:
    SecretBytes() = default;
    // Throws std::bad_alloc when no guarded memory can be had.
    explicit SecretBytes(std::size_t capacity);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::uint8_t* Data() { return data_; }
    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    bool Empty() const { return size_ == 0; }
    std::span<std::uint8_t> Bytes() { return {data_, size_}; }
    std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }

    // Counts the first `size` bytes (at most the capacity); what lies
    // beyond is wiped.
    void Resize(std::size_t size);
    // Appends one byte; false when there is no room.
    bool Append(std::uint8_t byte);
    // Wipes every byte now; the size becomes 0.
    void Wipe();
    // Same size and bytes, compared in constant time.
    bool SameAs(const SecretBytes& other) const;

private:
    void Free();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A value of T in guarded memory, zeroed at first. T holds plain data only.
template <class T>
class Secret {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Secret() : memory_(RoundedSize()) { memory_.Resize(memory_.Capacity()); new (memory_.Data()) T{}; }
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&&) noexcept = default;

    T& operator*() { return *Get(); }
    const T& operator*() const { return *Get(); }
    T* operator->() { return Get(); }
    const T* operator->() const { return Get(); }
    T* Get() { return std::launder(reinterpret_cast<T*>(memory_.Data())); }
    const T* Get() const { return std::launder(reinterpret_cast<const T*>(memory_.Data())); }

    // Whether the two hold the same bytes, compared in constant time.
    bool SameAs(const Secret& other) const { return memory_.SameAs(other.memory_); }

private:
    // Guarded memory ends where its page does: a size that is a multiple
    // of 16 keeps T aligned.
    static constexpr std::size_t RoundedSize() { return (sizeof(T) + 15) / 16 * 16; }

    SecretBytes memory_;
};

}  // namespace coffrix
