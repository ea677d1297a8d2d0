// The bytes of files on their way through a job -- pieces, members,
// chunks, the buffers that are read back -- are wiped before their memory
// is given back. A finished job leaves nothing of what it read or wrote
// in the memory the program keeps, or hands to whatever comes next.
#pragma once

#include "cipher/Secret.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace coffrix {

// A standard allocator that wipes what it frees: a vector that grows
// wipes the storage it leaves, and one that goes wipes its own.
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        WipeBytes(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A fixed-size buffer of `Size` bytes, wiped when deleted.
template <std::size_t Size>
struct WipeOnDelete {
    void operator()(std::uint8_t* p) const noexcept
    {
        WipeBytes(p, Size);
        delete[] p;
    }
};

}  // namespace coffrix
