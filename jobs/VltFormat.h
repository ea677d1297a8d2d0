// The layout of a .vlt file and the names a job gives its files. The full
// description is docs/FORMAT.md.
//
//   offset 0    45 bytes   sealed header (Seed1, Seed2, check field)
//   offset 45   C bytes    the compressed source (a multi-member gzip stream),
//                          cut into floor(C / 16384) full blocks and one last
//                          block of C mod 16384 bytes (possibly empty), each
//                          transformed in file order from one generator run
//                          seeded with Seed2 - PasswordSum.
#pragma once

#include "cipher/CipherState.h"

#include <QByteArray>

#include <cstdint>

namespace coffrix {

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
