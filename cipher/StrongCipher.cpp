/*
 * A password-based authenticated format. The header holds magic, version, Argon2id cost and salt,
 * followed by an HMAC-SHA256 over those bytes. DeriveStrongKeys turns password, salt and cost into
 * a master key and two subkeys. The header key seals or verifies the header, and the payload key
 * seals or opens each ChaCha20-Poly1305 chunk. Chunks must be numbered in file order with only the
 * final one flagged last, because index and flag form the nonce.
 */
#include "cipher/StrongCipher.h"

#include "cipher/Secret.h"

#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace coffrix {
namespace {

// Both subkeys share this context; only the ids 1 and 2 keep the header key and the payload key
// apart.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "CoffrixV";
constexpr std::uint64_t kHeaderKeyId = 1;
constexpr std::uint64_t kPayloadKeyId = 2;

static_assert(kStrongKeySize == crypto_kdf_KEYBYTES);
static_assert(kStrongKeySize == crypto_auth_hmacsha256_KEYBYTES);
static_assert(kStrongKeySize == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
static_assert(kMacSize == crypto_auth_hmacsha256_BYTES);
static_assert(kTagSize == crypto_aead_chacha20poly1305_ietf_ABYTES);
static_assert(kSaltSize == crypto_pwhash_SALTBYTES);

template <class T>
void PutLittle(std::uint8_t* at, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <class T>
T GetLittle(const std::uint8_t* at)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    return value;
}

// The counter as 11 big-endian bytes, then whether the chunk is the last.
std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> Nonce(std::uint64_t index, bool last)
{
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
    for (std::size_t i = 0; i < sizeof index; ++i)
        nonce[10 - i] = static_cast<std::uint8_t>(index >> (8 * i));
    // For index 258 as the last chunk this gives nonce[9] = 1, nonce[10] = 2 and nonce[11] = 1.
    // Opening the true final chunk as not last, or another chunk as last, fails, so a cut or
    // extended file is caught.
    nonce[11] = last ? 1 : 0;
    return nonce;
}

void MacOf(std::span<const std::uint8_t> stored, const StrongKeys& keys, std::uint8_t* mac)
{
    // Covers every byte before the MAC, including version, cost and salt, so a change to any of
    // them fails the check.
    crypto_auth_hmacsha256(mac, stored.data(), kStrongMacOffset, keys.header.data());
}

}  // namespace

bool CostAllowed(const StrongCost& cost)
{
    return cost.opslimit >= kStrongLeastCost.opslimit && cost.opslimit <= kStrongMostCost.opslimit
        && cost.memlimit >= kStrongLeastCost.memlimit && cost.memlimit <= kStrongMostCost.memlimit;
}

StrongRead ReadStrongHeader(std::span<const std::uint8_t> bytes, StrongHeader& header)
{
    if (bytes.size() < kStrongMagic.size() || !std::equal(kStrongMagic.begin(), kStrongMagic.end(), bytes.begin()))
        return StrongRead::NotStrong;
    // The version is read before the full length is checked, so a short header from a newer
    // version reports NewerVersion rather than Damaged.
    if (bytes.size() <= kStrongMagic.size())
        return StrongRead::Damaged;
    header.version = bytes[kStrongMagic.size()];
    if (header.version < kStrongOldestVersion || header.version > kStrongNewestVersion)
        return StrongRead::NewerVersion;
    if (bytes.size() < kStrongHeaderSize)
        return StrongRead::Damaged;
    const std::uint8_t* at = bytes.data() + kStrongMagic.size() + 1;
    header.cost.opslimit = GetLittle<std::uint32_t>(at);
    header.cost.memlimit = GetLittle<std::uint64_t>(at + 4);
    std::copy_n(at + 12, kSaltSize, header.salt.begin());
    // The cost is not yet authenticated here, so a header asking for cost outside the allowed
    // range is rejected before it can drive Argon2id.
    return CostAllowed(header.cost) ? StrongRead::Strong : StrongRead::Damaged;
}

StrongHeader NewStrongHeader(const StrongCost& cost, std::uint8_t version)
{
    EnsureSodium();
    StrongHeader header;
    header.version = version;
    header.cost = cost;
    // A fresh salt in each header makes the keys differ between files written with the same
    // password.
    randombytes_buf(header.salt.data(), header.salt.size());
    return header;
}

Derivation DeriveStrongKeys(std::span<const std::uint8_t> password, const StrongHeader& header, StrongKeys& keys)
{
    EnsureSodium();
    Secret<std::array<std::uint8_t, crypto_kdf_KEYBYTES>> master;
    // Argon2id leaves its last blocks and the master key on the stack, and
    // BLAKE2b the master key and the subkeys.
    errno = 0;
    // errno was cleared just before this call, so the value read on failure comes from this call.
    if (crypto_pwhash(master->data(), master->size(), reinterpret_cast<const char*>(password.data()),
                      password.size(), header.salt.data(), header.cost.opslimit,
                      static_cast<std::size_t>(header.cost.memlimit), crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        // libsodium says EINVAL below its limits and EFBIG above them;
        // Argon2id's memory comes from mmap, which says ENOMEM.
        const int err = errno;
        ClearStack();
        if (err == ENOMEM)
            return {DeriveFailure::OutOfMemory, err};
        if (err == EINVAL || err == EFBIG)
            return {DeriveFailure::LimitsRefused, err};
        return {DeriveFailure::Failed, err};
    }
    // Reached only on success. The master key lives in guarded memory, which is wiped when master
    // goes out of scope.
    crypto_kdf_derive_from_key(keys.header.data(), keys.header.size(), kHeaderKeyId, kKdfContext, master->data());
    crypto_kdf_derive_from_key(keys.payload.data(), keys.payload.size(), kPayloadKeyId, kKdfContext,
                               master->data());
    ClearStack();
    return {};
}

StrongHeaderBytes SealStrongHeader(const StrongHeader& header, const StrongKeys& keys)
{
    StrongHeaderBytes bytes{};
    std::copy(kStrongMagic.begin(), kStrongMagic.end(), bytes.begin());
    std::uint8_t* at = bytes.data() + kStrongMagic.size();
    *at++ = header.version;
    PutLittle(at, header.cost.opslimit);
    PutLittle(at + 4, header.cost.memlimit);
    std::copy(header.salt.begin(), header.salt.end(), at + 12);
    // The MAC is written into the same array, right after the bytes it covers.
    MacOf(bytes, keys, bytes.data() + kStrongMacOffset);
    // HMAC's state holds the header key mixed with its pads.
    ClearStack();
    return bytes;
}

bool StrongHeaderOpens(std::span<const std::uint8_t> stored, const StrongKeys& keys)
{
    if (stored.size() < kStrongHeaderSize)
        return false;
    // The comparison runs in constant time. A wrong password yields a different header key and so
    // returns false.
    const bool opens = crypto_auth_hmacsha256_verify(stored.data() + kStrongMacOffset, stored.data(),
                                                     kStrongMacOffset, keys.header.data())
        == 0;
    ClearStack();
    return opens;
}

void SealChunk(const StrongKeys& keys, std::uint64_t index, bool last, std::span<std::uint8_t> chunk)
{
    assert(chunk.size() >= kTagSize);
    // The chunk holds the plaintext first and the tag in its last kTagSize bytes. The plaintext is
    // encrypted in place, and no additional data is bound.
    const std::size_t plain = chunk.size() - kTagSize;
    const auto nonce = Nonce(index, last);
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(chunk.data(), chunk.data() + plain, nullptr, chunk.data(),
                                                       plain, nullptr, 0, nullptr, nonce.data(),
                                                       keys.payload.data());
}

bool OpenChunk(const StrongKeys& keys, std::uint64_t index, bool last, std::span<std::uint8_t> chunk)
{
    if (chunk.size() < kTagSize)
        return false;
    const std::size_t plain = chunk.size() - kTagSize;
    const auto nonce = Nonce(index, last);
    // The tag is checked before anything is decrypted.
    return crypto_aead_chacha20poly1305_ietf_decrypt_detached(chunk.data(), nullptr, chunk.data(), plain,
                                                              chunk.data() + plain, nullptr, 0, nonce.data(),
                                                              keys.payload.data())
        == 0;
}

}  // namespace coffrix
