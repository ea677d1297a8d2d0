// The strong format's cipher: Argon2id turns the password and a file's salt
// into a master key; two subkeys come from it, one for the header's MAC and
// one for the payload, which is sealed in chunks with ChaCha20-Poly1305
// under counter nonces, the last chunk marked as last. Every primitive is
// libsodium's; docs/FORMAT.md, section 11, has the layout byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace coffrix {

inline constexpr std::array<std::uint8_t, 8> kStrongMagic = {0x89, 'V', 'L', 'T', '\r', '\n', 0x1a, '\n'};
// The versions a reader opens: their headers, keys and chunks are alike,
// and only the compressed form the chunks seal differs (gzip members in
// version 1, zstd frames in version 2). New files are kStrongVersion.
inline constexpr std::uint8_t kStrongOldestVersion = 1;
inline constexpr std::uint8_t kStrongNewestVersion = 2;
inline constexpr std::uint8_t kStrongVersion = 2;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kMacSize = 32;
inline constexpr std::size_t kStrongKeySize = 32;
// magic, version, opslimit (4), memlimit (8), salt, then the MAC.
inline constexpr std::size_t kStrongMacOffset = 8 + 1 + 4 + 8 + kSaltSize;
inline constexpr std::size_t kStrongHeaderSize = kStrongMacOffset + kMacSize;
inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;

// Argon2id's cost: passes over the memory, and the memory in bytes.
struct StrongCost {
    std::uint32_t opslimit = 3;
    std::uint64_t memlimit = std::uint64_t{256} << 20;
    bool operator==(const StrongCost&) const = default;
};

// What Coffrix writes: libsodium's moderate cost, about half a second here.
inline constexpr StrongCost kStrongDefaultCost{};
// What a reader agrees to spend; a header asking for more is damaged.
inline constexpr StrongCost kStrongLeastCost{1, std::uint64_t{8} << 20};
inline constexpr StrongCost kStrongMostCost{16, std::uint64_t{4} << 30};
bool CostAllowed(const StrongCost& cost);

// The header's fields. The MAC is over the header's bytes before it.
struct StrongHeader {
    std::uint8_t version = kStrongVersion;
    StrongCost cost;
    std::array<std::uint8_t, kSaltSize> salt{};
};
using StrongHeaderBytes = std::array<std::uint8_t, kStrongHeaderSize>;

// What the first bytes of a file say.
enum class StrongRead {
    NotStrong,     // no magic: a classic file (or too short to tell)
    Strong,        // a header Coffrix can open, its fields read
    NewerVersion,  // the magic, but a version this reader does not know (0, or past the newest)
    Damaged,       // the magic, but a header cut short or a cost out of bounds
};
StrongRead ReadStrongHeader(std::span<const std::uint8_t> bytes, StrongHeader& header);

// A header for a new file of `version`: a fresh random salt and `cost`.
StrongHeader NewStrongHeader(const StrongCost& cost, std::uint8_t version = kStrongVersion);

// The subkeys, kept in guarded memory by whoever holds them.
struct StrongKeys {
    std::array<std::uint8_t, kStrongKeySize> header{};
    std::array<std::uint8_t, kStrongKeySize> payload{};
};

// Argon2id of `password` (NFC, UTF-8) with the header's salt and cost, and
// the two subkeys from it; the master key is wiped, and the stack below
// this function cleared, before this returns. So are they by the header's
// MAC below.
// Why Argon2id did not run: its memory could not be had, it refused the
// cost or the password's length as beyond its limits, or something else
// failed (`err` holds the system's errno, 0 when it set none).
enum class DeriveFailure { None, OutOfMemory, LimitsRefused, Failed };
struct Derivation {
    DeriveFailure failure = DeriveFailure::None;
    int err = 0;
    explicit operator bool() const { return failure == DeriveFailure::None; }
};
[[nodiscard]] Derivation DeriveStrongKeys(std::span<const std::uint8_t> password, const StrongHeader& header,
                                          StrongKeys& keys);

// The header's bytes, its MAC under the header key last.
StrongHeaderBytes SealStrongHeader(const StrongHeader& header, const StrongKeys& keys);
// Whether a stored header's MAC is right for these keys, compared in
// constant time: false for a wrong password or a damaged header.
bool StrongHeaderOpens(std::span<const std::uint8_t> stored, const StrongKeys& keys);

// Seals chunk `index` in place: `chunk` holds the plain bytes followed by
// kTagSize bytes of room for the tag. ChaCha20's state, the payload key
// among it, stays on the stack: the thread that seals or opens chunks
// clears it (ClearStack, cipher/Secret.h) once it is done with a run of
// them, which costs less than clearing it after every chunk.
void SealChunk(const StrongKeys& keys, std::uint64_t index, bool last, std::span<std::uint8_t> chunk);
// Opens a sealed chunk in place, leaving its plain bytes at its start;
// false when it does not open (its bytes are then zeroed).
bool OpenChunk(const StrongKeys& keys, std::uint64_t index, bool last, std::span<std::uint8_t> chunk);

}  // namespace coffrix
