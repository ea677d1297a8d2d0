// The strong format's cipher on its own: the header's fields and bounds, the
// key derivation against the published check values, and chunks that open
// only where they were sealed.
#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace coffrix;

namespace {

// Writes two lowercase digits per byte, high half first; 0x5A becomes "5a". Keys are compared as
// text so a mismatch prints readably.
std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A header's bytes with these fields, the MAC left as zeros.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t version, std::uint32_t ops, std::uint64_t mem)
{
    // The layout is the magic, one version byte, the pass count in 4 bytes and the memory in 8
    // bytes.
    std::vector<std::uint8_t> bytes(kStrongMagic.begin(), kStrongMagic.end());
    bytes.push_back(version);
    // Lowest byte first: ops 3 gives 03 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(ops >> (8 * i)));
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(mem >> (8 * i)));
    // Everything after the memory field is padding of 0x5A, up to the header's size. This is why
    // the salt check below expects sixteen 0x5A bytes.
    bytes.resize(kStrongHeaderSize, 0x5A);
    return bytes;
}

}  // namespace

TEST(StrongCipher, TheHeaderIsReadOnlyWithinItsBounds)
{
    // 1 << 20 fits in an int. Products such as 4096 * MiB are then computed in 64 bits.
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        std::vector<std::uint8_t> bytes;
        StrongRead expected;
        const char* why;
    };
    const std::vector<std::uint8_t> good = HeaderBytes(1, 3, 256 * MiB);
    // Version 3 with zero costs, used below cut to 9 bytes: the version must be judged before the
    // length or the costs.
    const std::vector<std::uint8_t> newer = HeaderBytes(3, 0, 0);
    // The bounds these cases pin down are versions 1 and 2 read, 0 and 3 newer; 1 to 16 passes;
    // memory from 8 MiB to 4 GiB inclusive. A partial magic is not strong, while a full magic
    // followed by too few bytes is damaged.
    const Case cases[] = {
        {{}, StrongRead::NotStrong, "nothing at all"},
        {{0x89, 'V', 'L', 'T'}, StrongRead::NotStrong, "half a magic is no magic"},
        {std::vector<std::uint8_t>(kStrongHeaderSize, 0x41), StrongRead::NotStrong, "a classic header"},
        {{kStrongMagic.begin(), kStrongMagic.end()}, StrongRead::Damaged, "the magic and nothing else"},
        {{good.begin(), good.begin() + 9}, StrongRead::Damaged, "cut after the version"},
        {{good.begin(), good.end() - 1}, StrongRead::Damaged, "one byte short of a header"},
        {good, StrongRead::Strong, "the writer's own"},
        {HeaderBytes(2, 3, 256 * MiB), StrongRead::Strong, "version 2: the same fields"},
        {HeaderBytes(3, 3, 256 * MiB), StrongRead::NewerVersion, "version 3"},
        {HeaderBytes(0, 3, 256 * MiB), StrongRead::NewerVersion, "version 0"},
        {{newer.begin(), newer.begin() + 9}, StrongRead::NewerVersion,
         "the version is told before the length"},
        {HeaderBytes(1, 0, 256 * MiB), StrongRead::Damaged, "no pass at all"},
        {HeaderBytes(1, 1, 256 * MiB), StrongRead::Strong, "one pass"},
        {HeaderBytes(1, 16, 256 * MiB), StrongRead::Strong, "sixteen passes"},
        {HeaderBytes(1, 17, 256 * MiB), StrongRead::Damaged, "seventeen passes"},
        {HeaderBytes(1, 0xFFFFFFFF, 256 * MiB), StrongRead::Damaged, "the most passes a header can ask for"},
        {HeaderBytes(1, 3, 8 * MiB - 1), StrongRead::Damaged, "a byte under 8 MiB"},
        {HeaderBytes(1, 3, 8 * MiB), StrongRead::Strong, "8 MiB"},
        {HeaderBytes(1, 3, 4096 * MiB), StrongRead::Strong, "4 GiB"},
        {HeaderBytes(1, 3, 4096 * MiB + 1), StrongRead::Damaged, "a byte over 4 GiB"},
        {HeaderBytes(1, 3, ~std::uint64_t{0}), StrongRead::Damaged, "the most memory a header can ask for"},
    };
    for (const Case& c : cases) {
        // A fresh header for each case, so no case sees fields left by another.
        StrongHeader header;
        EXPECT_EQ(ReadStrongHeader(c.bytes, header), c.expected) << c.why;
    }
    StrongHeader header;
    ASSERT_EQ(ReadStrongHeader(good, header), StrongRead::Strong);
    EXPECT_EQ(header.cost, (StrongCost{3, 256 * MiB}));
    EXPECT_EQ(header.salt, (std::array<std::uint8_t, kSaltSize>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                                                  0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST(StrongCipher, KeysComeFromArgon2idAsTheCheckValueSays)
{
    // Argon2id of "correct horse battery" with salt 01..10, 3 passes over
    // 256 MiB, is the master key below; the subkeys are BLAKE2b of it.
    StrongHeader header;
    // 268435456 is 2^28 bytes, the 256 MiB of the comment above.
    header.cost = {3, 268435456};
    for (std::size_t i = 0; i < kSaltSize; ++i)
        header.salt[i] = static_cast<std::uint8_t>(i + 1);
    const std::string password = "correct horse battery";
    Secret<StrongKeys> keys;
    ASSERT_TRUE(DeriveStrongKeys({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, header,
                                 *keys));
    const std::array<std::uint8_t, 32> master = {
        0x61, 0x27, 0x50, 0xc8, 0xed, 0xf6, 0xc6, 0x2c, 0xca, 0xe8, 0x04, 0x07, 0x2c, 0x80, 0xb2, 0xd7,
        0x91, 0xb9, 0xa0, 0x0d, 0xb2, 0xd6, 0x45, 0x9e, 0xb7, 0xe1, 0xe9, 0x44, 0xc7, 0x88, 0x40, 0x5e};
    std::array<std::uint8_t, 32> expected{};
    // libsodium's crypto_kdf needs an 8-byte context, which "CoffrixV" is. The subkeys are
    // recomputed from the master key, so the master key is the only value written out here.
    crypto_kdf_derive_from_key(expected.data(), expected.size(), 1, "CoffrixV", master.data());
    EXPECT_EQ(Hex(keys->header.data(), 32), Hex(expected.data(), 32)) << "the header key is subkey 1";
    crypto_kdf_derive_from_key(expected.data(), expected.size(), 2, "CoffrixV", master.data());
    EXPECT_EQ(Hex(keys->payload.data(), 32), Hex(expected.data(), 32)) << "the payload key is subkey 2";

    // And the subkey's own check value, from a master key of 00..1f.
    std::array<std::uint8_t, 32> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    // Ties the subkey step to a fixed value of its own, so a change there shows up apart from
    // Argon2id.
    crypto_kdf_derive_from_key(expected.data(), expected.size(), 2, "CoffrixV", counting.data());
    EXPECT_EQ(Hex(expected.data(), 32), "891c6a2fe3253fd94c838e74fb35c08007b11dc27305f7682b3d12776015d283");
}

// Argon2id failing is told apart: the costs it refuses, and memory it
// cannot have, which a child whose address space is kept small shows.
TEST(StrongCipher, AKeyThatCannotBeDerivedSaysWhy)
{
    const std::string password = "correct horse battery";
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(password.data()),
                                              password.size()};
    struct Case {
        const char* what;
        StrongCost cost;
        DeriveFailure failure;
    };
    // No passes and 4096 bytes of memory are both below what Argon2id accepts. 1 pass over 8 MiB
    // is the smallest cost that must succeed.
    const Case cases[] = {
        {"no pass at all", {0, std::uint64_t{8} << 20}, DeriveFailure::LimitsRefused},
        {"less memory than Argon2id works in", {1, 4096}, DeriveFailure::LimitsRefused},
        {"the least cost", {1, std::uint64_t{8} << 20}, DeriveFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StrongHeader header;
        header.cost = c.cost;
        Secret<StrongKeys> keys;
        const Derivation derived = DeriveStrongKeys(bytes, header, *keys);
        EXPECT_EQ(derived.failure, c.failure) << "errno " << derived.err;
        // A Derivation tests true exactly when its failure is None.
        EXPECT_EQ(static_cast<bool>(derived), c.failure == DeriveFailure::None);
    }

#if defined(COFFRIX_ASAN) || defined(COFFRIX_TSAN)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow: no address-space limit can be set";
#else
    StrongHeader header;
    header.cost = {1, std::uint64_t{1} << 30};
    Secret<StrongKeys> keys;  // guarded memory, had before the limit
    // The address-space limit holds only in the child, so the rest of the test run keeps its
    // memory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
        // Exit code 2 marks a limit that could not be set; 1 marks a failure other than
        // OutOfMemory.
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        const Derivation derived = DeriveStrongKeys(bytes, header, *keys);
        ::_exit(derived.failure == DeriveFailure::OutOfMemory ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 GiB under a 512 MiB address space is memory that cannot be had";
#endif
}

TEST(StrongCipher, AChunkOpensOnlyWhereItWasSealed)
{
    StrongKeys keys;
    for (std::size_t i = 0; i < 32; ++i) {
        keys.header[i] = static_cast<std::uint8_t>(i);
        keys.payload[i] = static_cast<std::uint8_t>(100 + i);
    }
    const std::string text = "a chunk of the compressed form";
    std::vector<std::uint8_t> sealed(text.begin(), text.end());
    // The buffer grows by kTagSize to make room for the tag, and SealChunk seals it in place as
    // chunk 7, not last.
    sealed.resize(text.size() + kTagSize);
    SealChunk(keys, 7, false, sealed);

    // The bytes are taken by value because OpenChunk works in place. Each try therefore opens its
    // own copy, and only a chunk that opens is checked against the text.
    const auto opens = [&](std::uint64_t index, bool last, std::vector<std::uint8_t> bytes) {
        const bool opened = OpenChunk(keys, index, last, bytes);
        if (opened) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(text.size())), text);
        }
        return opened;
    };
    EXPECT_TRUE(opens(7, false, sealed)) << "in its place";
    EXPECT_FALSE(opens(6, false, sealed)) << "moved back";
    EXPECT_FALSE(opens(8, false, sealed)) << "moved on";
    // Index 7 with bit 63 set differs only in the top bit, so all 64 bits of the index must count
    // in opening.
    EXPECT_FALSE(opens(std::uint64_t{7} | std::uint64_t{1} << 63, false, sealed)) << "a counter's high bits count";
    EXPECT_FALSE(opens(7, true, sealed)) << "taken for the last";
    std::vector<std::uint8_t> flipped = sealed;
    // Flips the lowest bit of the final tag byte.
    flipped.at(text.size() + kTagSize - 1) ^= 1;
    EXPECT_FALSE(opens(7, false, flipped)) << "a tag changed";
    flipped = sealed;
    flipped.front() ^= 0x80;
    EXPECT_FALSE(opens(7, false, flipped)) << "a byte changed";
    // One byte fewer than a tag, so there is no room even for the tag alone.
    EXPECT_FALSE(opens(7, false, {sealed.begin(), sealed.begin() + kTagSize - 1})) << "shorter than a tag";
    StrongKeys other = keys;
    other.payload[0] ^= 1;
    std::vector<std::uint8_t> bytes = sealed;
    // The other key differs from the sealing key in one bit of its payload key.
    EXPECT_FALSE(OpenChunk(other, 7, false, bytes)) << "another key";
}

TEST(StrongCipher, TheHeaderMacNeedsTheRightKeyAndEveryByte)
{
    // The keys start zeroed and the header key is then set to all 3s; the MAC is checked against
    // this header key.
    StrongKeys keys{};
    keys.header.fill(3);
    StrongHeader header = NewStrongHeader(kStrongLeastCost);
    StrongHeaderBytes sealed = SealStrongHeader(header, keys);
    EXPECT_TRUE(StrongHeaderOpens(sealed, keys));
    // Every byte, magic and MAC included, is changed in turn, and no change may open.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        StrongHeaderBytes changed = sealed;
        changed[i] ^= 0x10;
        EXPECT_FALSE(StrongHeaderOpens(changed, keys)) << "byte " << i;
    }
    StrongKeys other = keys;
    other.header[31] ^= 1;
    EXPECT_FALSE(StrongHeaderOpens(sealed, other));
    const StrongHeader again = NewStrongHeader(kStrongLeastCost);
    EXPECT_NE(again.salt, header.salt) << "every file gets a salt of its own";
}

TEST(Secret, GuardedMemoryIsWipedAndComparedWhole)
{
    SecretBytes bytes(8);
    for (const std::uint8_t b : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
        EXPECT_TRUE(bytes.Append(b));
    EXPECT_EQ(bytes.Size(), 3u);
    // A capacity of 4 against the other's 8 shows that SameAs compares contents only.
    SecretBytes same(4);
    for (const std::uint8_t b : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
        same.Append(b);
    EXPECT_TRUE(bytes.SameAs(same)) << "capacity plays no part";
    same.Append(4);
    EXPECT_FALSE(bytes.SameAs(same)) << "nor does a common start";
    // Resize(1) keeps one byte and zeroes those it drops.
    bytes.Resize(1);
    EXPECT_EQ(bytes.Data()[1], 0) << "what lies beyond the size is wiped";
    SecretBytes moved = std::move(bytes);
    // The moved-from object is left with size 0.
    EXPECT_EQ(bytes.Size(), 0u);
    EXPECT_EQ(moved.Size(), 1u);
    moved.Wipe();
    EXPECT_EQ(moved.Data()[0], 0);
    SecretBytes full(2);
    EXPECT_TRUE(full.Append(1) && full.Append(2));
    // Append reports false once the capacity given at construction is full.
    EXPECT_FALSE(full.Append(3)) << "no room beyond the capacity";
}
