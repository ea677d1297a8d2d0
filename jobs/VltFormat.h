// The layout of a .vlt file and the names a job gives its files. The full
// description is docs/FORMAT.md. A file is in one of two formats, told
// apart by its first bytes.
//
// Strong (cipher/StrongCipher.h):
//
//   offset 0    69 bytes   header: magic, version, Argon2id cost, salt, MAC
//   offset 69              the compressed source, cut into chunks of 65536
//                          bytes (the last 1 to 65536, or 0 when there is
//                          nothing at all), each sealed with its 16-byte tag
//
// Classic:
//
//   offset 0    45 bytes   sealed header (Seed1, Seed2, check field)
//   offset 45   C bytes    the compressed source (a multi-member gzip stream),
//                          cut into floor(C / 16384) full blocks and one last
//                          block of C mod 16384 bytes (possibly empty), each
//                          transformed in file order from one generator run
//                          seeded with Seed2 - PasswordSum.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/StrongCipher.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace coffrix {

enum class FileFormat { Strong, Classic };

// The most a job reads of a file to know its format and open its header.
inline constexpr std::int64_t kLongestHeader = static_cast<std::int64_t>(kStrongHeaderSize);

// --- Strong

inline constexpr std::int64_t kStrongPayloadOffset = static_cast<std::int64_t>(kStrongHeaderSize);

// Chunks that a compressed form of `plainSize` bytes is sealed in: at least one.
inline constexpr std::int64_t ChunkCount(std::int64_t plainSize)
{
    constexpr auto chunk = static_cast<std::int64_t>(kChunkSize);
    return plainSize == 0 ? 1 : (plainSize + chunk - 1) / chunk;
}

// Bytes the sealed chunks of `plainSize` bytes take in the file.
inline constexpr std::int64_t SealedSize(std::int64_t plainSize)
{
    return plainSize + ChunkCount(plainSize) * static_cast<std::int64_t>(kTagSize);
}

// The compressed form's size that `sealedSize` bytes of sealed chunks hold;
// nothing when no writer could have made that many (no chunk at all, a last
// chunk too short for its tag, or an empty last chunk after others).
std::optional<std::int64_t> PlainSizeOf(std::int64_t sealedSize);

// --- Classic

inline constexpr std::int64_t kPayloadOffset = kHeaderSize;

// The generator runs through this many blocks, the empty last block included.
inline constexpr std::int64_t BlockCount(std::int64_t payloadSize)
{
    return payloadSize / kBlockSize + 1;
}

// Bytes of block `index` (0-based) in a payload of `payloadSize` bytes.
inline constexpr int BlockLength(std::int64_t payloadSize, std::int64_t index)
{
    return index < payloadSize / kBlockSize ? kBlockSize
                                            : static_cast<int>(payloadSize % kBlockSize);
}

// Names are the system's bytes, which need not be valid text.

// "report.doc" is encrypted to "report.doc.vlt".
QByteArray EncryptedName(const QByteArray& sourcePath);

// The file a .vlt restores to: the chosen name without its last four
// characters, in the same folder ("notes.vlt" -> "notes", and a file chosen
// without the ending loses four characters all the same: "notes.txt" ->
// "notes"). A character is a UTF-8 sequence, or a single byte that is not
// part of one. Empty when that leaves no usable file name (".vlt", "abc",
// "..vlt").
QByteArray RestoredName(const QByteArray& encryptedPath);

// True for a name that ends in ".vlt" in any letter case.
bool HasVltEnding(const QByteArray& path);

}  // namespace coffrix
