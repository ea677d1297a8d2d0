// The bytes of files on their way through a job -- pieces, members,
// chunks, the buffers that are read back -- are wiped before their memory
// is given back. A finished job leaves nothing of what it read or wrote
// in the memory the program keeps, or hands to whatever comes next.
#pragma once

#include "cipher/Secret.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace coffrix {

// A standard allocator that leaves nothing behind: a vector that grows
// wipes the storage it leaves, and one that goes wipes its own. Storage of
// 256 KiB and more -- pieces, chunks, members -- is mapped for itself and
// unmapped when freed, which takes its bytes from the program at once
// and gives the memory straight back, where the C library would keep it.
template <class T>
struct WipingAllocator {
    using value_type = T;
    static constexpr std::size_t kMappedFrom = 256 * 1024;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n * sizeof(T) < kMappedFrom)
            return std::allocator<T>().allocate(n);
        void* mapped = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(mapped);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= kMappedFrom) {
            ::munmap(p, n * sizeof(T));
            return;
        }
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
