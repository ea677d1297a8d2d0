// What the walk of a folder, the removal of its tree and its restore
// share: the kinds of entry recorded, and a descriptor closed when it goes.
#pragma once

#include <cstdint>
#include <unistd.h>
#include <utility>

namespace coffrix {

enum FolderEntryKind : std::uint8_t { kDirectory, kFile, kSymlink, kHardLink };

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    int Get() const { return fd; }
    int Release() { return std::exchange(fd, -1); }
    void Reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

}  // namespace coffrix
