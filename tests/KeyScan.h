// A strong file's master key found without knowing it: any 32 bytes in
// memory from which the header key, and from it the header's MAC, come out
// as the file records them. The in-process search (tests/MemoryScan.h)
// and the search of core files (tests/tools/dump_search.cpp) both use it.
#pragma once

#include "cipher/StrongCipher.h"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace coffrix::test {

class MasterKeyScan {
public:
    // A window of 32 bytes with fewer distinct byte values than this, or
    // fewer bytes of 0x80 and above, is passed over: 32 random bytes fail
    // these about once in 10^8, while most of a process's memory (zeros,
    // pointers, numbers, text) fails them.
    static constexpr int kLeastDistinct = 20;
    static constexpr int kLeastHigh = 2;

    // The first kStrongHeaderSize bytes of each strong file to look for.
    void AddHeader(std::span<const std::uint8_t> header)
    {
        std::array<std::uint8_t, kStrongHeaderSize> copy{};
        std::memcpy(copy.data(), header.data(), copy.size());
        headers_.push_back(copy);
    }
    bool Empty() const { return headers_.empty(); }

    // Calls found(offset, header index) for every window that starts in
    // bytes[0, starts) and opens a header's MAC as a master key; the
    // bytes reach 31 past the last start.
    template <class Found>
    void Scan(const std::uint8_t* bytes, std::size_t starts, Found found) const
    {
        if (headers_.empty() || starts == 0)
            return;
        int counts[256] = {};
        int distinct = 0, high = 0;
        const auto add = [&](std::uint8_t b) {
            distinct += counts[b]++ == 0;
            high += b >> 7;
        };
        const auto drop = [&](std::uint8_t b) {
            distinct -= --counts[b] == 0;
            high -= b >> 7;
        };
        for (std::size_t i = 0; i < kStrongKeySize; ++i)
            add(bytes[i]);
        for (std::size_t at = 0;; ++at) {
            if (distinct >= kLeastDistinct && high >= kLeastHigh)
                Check(bytes + at, at, found);
            if (at + 1 == starts)
                break;
            drop(bytes[at]);
            add(bytes[at + kStrongKeySize]);
        }
    }

private:
    template <class Found>
    void Check(const std::uint8_t* key, std::size_t at, Found& found) const
    {
        std::uint8_t headerKey[kStrongKeySize];
        crypto_kdf_derive_from_key(headerKey, sizeof headerKey, 1, "CoffrixV", key);
        for (std::size_t h = 0; h < headers_.size(); ++h) {
            std::uint8_t mac[kMacSize];
            crypto_auth_hmacsha256(mac, headers_[h].data(), kStrongMacOffset, headerKey);
            if (std::memcmp(mac, headers_[h].data() + kStrongMacOffset, kMacSize) == 0)
                found(at, h);
        }
    }

    std::vector<std::array<std::uint8_t, kStrongHeaderSize>> headers_;
};

}  // namespace coffrix::test
