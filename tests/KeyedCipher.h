// The fixture every test of the cipher and the jobs starts from: a
// password's keys, a job's seeds and the mask tables built from both; and a
// .vlt of either format made around any compressed stream, sealed and
// encrypted exactly as the format says. No test framework here, so the
// fuzz targets share it.
#pragma once

#include "cipher/BlockTransform.h"
#include "cipher/CipherState.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"

#include <QByteArray>

#include <memory>
#include <string_view>
#include <vector>

namespace coffrix::test {

struct KeyedCipher {
    PasswordKeys keys;
    JobSeeds seeds;
    MaskTables masks;
};

// Keys from `password`, the seeds given, and the mask tables they make.
inline std::unique_ptr<KeyedCipher> Keyed(const ByteText& password, double seed1 = 0, double seed2 = 0)
{
    auto cipher = std::make_unique<KeyedCipher>();
    Random random;
    BuildKeyTable(cipher->keys, random, password);
    cipher->seeds = {seed1, seed2};
    BuildMaskTable(cipher->keys, cipher->seeds, cipher->masks, random);
    return cipher;
}

// A .vlt holding `compressed` as its payload, whatever the bytes are; empty
// when the seeds cannot be sealed.
inline QByteArray SealedVlt(const QByteArray& compressed, const ByteText& password, double seed1, double seed2)
{
    const auto cipher = Keyed(password, seed1, seed2);
    const std::optional<ByteText> header = SealHeader(cipher->keys, cipher->seeds);
    if (!header)
        return {};
    Random random;
    SeedPayload(cipher->keys, cipher->seeds, random);
    QByteArray out(header->data(), kHeaderSize);
    const qsizetype full = compressed.size() / kBlockSize;
    for (qsizetype i = 0; i <= full; ++i) {
        const qsizetype start = i * kBlockSize;
        const qsizetype length = i < full ? kBlockSize : compressed.size() - start;
        std::vector<std::uint8_t> block(compressed.begin() + start, compressed.begin() + start + length);
        EncryptBlock(cipher->keys, cipher->masks, random, block);
        out.append(reinterpret_cast<const char*>(block.data()), length);
    }
    return out;
}

// A strong .vlt of `version` holding `compressed` as its payload, under
// `password` (its NFC UTF-8 bytes) with `cost` and a fixed salt, as the
// format says; the keys it was made with go to `keys` when given. Empty
// when Argon2id cannot run. Version 1 by default: its payload is gzip
// members, version 2's zstd frames.
inline QByteArray StrongVlt(const QByteArray& compressed, std::string_view password, const StrongCost& cost,
                            StrongKeys* keys = nullptr, std::uint8_t version = 1)
{
    StrongHeader header;
    header.version = version;
    header.cost = cost;
    for (std::size_t i = 0; i < header.salt.size(); ++i)
        header.salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    Secret<StrongKeys> made;
    if (!DeriveStrongKeys({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, header,
                          *made))
        return {};
    if (keys)
        *keys = *made;
    const StrongHeaderBytes sealed = SealStrongHeader(header, *made);
    QByteArray out(reinterpret_cast<const char*>(sealed.data()), static_cast<qsizetype>(sealed.size()));
    const auto chunk = static_cast<qsizetype>(kChunkSize);
    const qsizetype chunks = compressed.isEmpty() ? 1 : (compressed.size() + chunk - 1) / chunk;
    for (qsizetype i = 0; i < chunks; ++i) {
        const QByteArray plain = compressed.mid(i * chunk, chunk);
        std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        bytes.resize(bytes.size() + kTagSize);
        SealChunk(*made, static_cast<std::uint64_t>(i), i == chunks - 1, bytes);
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    return out;
}

}  // namespace coffrix::test
