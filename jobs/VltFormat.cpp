/*
 * Turns a sealed byte count back into the compressed size, and builds and undoes the ".vlt" name
 * of a file. RestoredName walks back four characters from the end of the name, so a UTF-8 sequence
 * counts as one character and a byte that leads none counts alone.
 */
#include "jobs/VltFormat.h"

namespace coffrix {
namespace {

bool IsContinuation(char c)
{
    // Continuation bytes have the bit pattern 10xxxxxx.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes in the UTF-8 sequence a lead byte announces; 0 for a byte that
// cannot lead one.
int SequenceLength(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

// Where the character that ends at `end` starts.
qsizetype CharacterStart(const QByteArray& text, qsizetype end)
{
    // A sequence of up to four bytes whose lead announces exactly its length.
    for (qsizetype length = 2; length <= 4 && end - length >= 0; ++length) {
        const qsizetype start = end - length;
        // Once a byte that is not a continuation byte is met, no longer sequence can end here.
        if (!IsContinuation(text[end - length + 1]))
            break;
        if (SequenceLength(text[start]) == length)
            return start;
    }
    // Neither a 2-, 3- nor 4-byte sequence fits, so the character is the single byte before `end`.
    return end - 1;
}

}  // namespace

std::optional<std::int64_t> PlainSizeOf(std::int64_t sealedSize)
{
    constexpr auto sealed = static_cast<std::int64_t>(kSealedChunkSize);
    constexpr auto tag = static_cast<std::int64_t>(kTagSize);
    if (sealedSize <= 0)
        return std::nullopt;
    const std::int64_t chunks = (sealedSize + sealed - 1) / sealed;
    const std::int64_t last = sealedSize - (chunks - 1) * sealed;
    // Example: sealedSize = sealed + tag gives two chunks and a last chunk of just a tag, which is
    // refused.
    if (last < tag || (last == tag && chunks > 1))
        return std::nullopt;
    return sealedSize - chunks * tag;
}

QByteArray EncryptedName(const QByteArray& sourcePath)
{
    return sourcePath + ".vlt";
}

QByteArray RestoredName(const QByteArray& encryptedPath)
{
    const qsizetype nameStart = encryptedPath.lastIndexOf('/') + 1;
    qsizetype end = encryptedPath.size();
    // Each pass takes one character off the end, and never crosses the last '/'.
    for (int i = 0; i < 4; ++i) {
        if (end <= nameStart)
            return {};
        end = CharacterStart(encryptedPath, end);
        if (end < nameStart)
            return {};
    }
    const QByteArray restored = encryptedPath.mid(nameStart, end - nameStart);
    if (restored.isEmpty() || restored == "." || restored == "..")
        return {};
    return encryptedPath.left(end);
}

bool HasVltEnding(const QByteArray& path)
{
    return path.size() >= 4 && path.right(4).toLower() == ".vlt";
}

}  // namespace coffrix
