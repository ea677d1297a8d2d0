#include "ui/PasswordStrength.h"

#include "cipher/Secret.h"

#include <zxcvbn.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace coffrix {
namespace {

// Guesses that each score stays below, as powers of ten.
constexpr double kScoreLimits[] = {3, 6, 8, 10};

constexpr const char* kScoreWords[] = {"Very weak", "Weak", "Fair", "Good", "Strong"};

// UTF-8 of the code points, ended by a zero byte as the estimator wants it.
SecretBytes Utf8Copy(std::span<const char32_t> characters)
{
    SecretBytes utf8(characters.size() * 4 + 1);
    for (const char32_t c : characters) {
        if (c < 0x80) {
            utf8.Append(static_cast<std::uint8_t>(c));
        } else if (c < 0x800) {
            utf8.Append(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            utf8.Append(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else {
            utf8.Append(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            utf8.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    utf8.Append(0);
    return utf8;
}

// What kind of part the estimator found; Digits is any part made of digits
// alone, whatever pattern it matched.
enum class Part { Word, Keyboard, Repeat, Sequence, Date, Digits, Other };

Part KindOf(const ZxcMatch_t& match, const std::uint8_t* utf8)
{
    bool digits = match.Length > 0;
    for (int i = match.Begin; digits && i < match.Begin + match.Length; ++i)
        digits = utf8[i] >= '0' && utf8[i] <= '9';
    if (digits)
        return Part::Digits;
    if (match.Type & MULTIPLE_MATCH)
        return Part::Repeat;
    switch (match.Type) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
    case USER_MATCH:
    case USER_LEET_MATCH:
        return Part::Word;
    case SPATIAL_MATCH:
        return Part::Keyboard;
    case REPEATS_MATCH:
        return Part::Repeat;
    case SEQUENCE_MATCH:
        return Part::Sequence;
    case DATE_MATCH:
    case YEAR_MATCH:
        return Part::Date;
    default:
        return Part::Other;
    }
}

QString PartWords(Part part, int count)
{
    switch (part) {
    case Part::Word:
        return count > 1 ? QStringLiteral("common words") : QStringLiteral("a common word");
    case Part::Keyboard:
        return QStringLiteral("a keyboard pattern");
    case Part::Repeat:
        return QStringLiteral("repeated characters");
    case Part::Sequence:
        return QStringLiteral("a sequence like abc");
    case Part::Date:
        return QStringLiteral("a date");
    case Part::Digits:
    case Part::Other:
        break;
    }
    return {};
}

// Why a password scores low, from its parts: the first two patterns found,
// and whether digits come with them.
QString Reason(const std::vector<Part>& parts, int length)
{
    std::vector<Part> patterns;
    int words = 0;
    bool digits = false, other = false;
    for (const Part part : parts) {
        digits = digits || part == Part::Digits;
        other = other || part == Part::Other;
        words += part == Part::Word ? 1 : 0;
        if (part == Part::Digits || part == Part::Other)
            continue;
        bool seen = false;
        for (const Part p : patterns)
            seen = seen || p == part;
        if (!seen)
            patterns.push_back(part);
    }
    if (patterns.empty()) {
        if (digits && !other)
            return QStringLiteral("only digits");
        return length < 10 ? QStringLiteral("too short") : QString();
    }
    QString reason = PartWords(patterns[0], words);
    if (patterns.size() > 1)
        reason += QStringLiteral(" and ") + PartWords(patterns[1], words);
    if (digits)
        reason += QStringLiteral(" with digits");
    return reason;
}

int Score(double bits)
{
    const double guesses = bits * std::log10(2.0);
    int score = 0;
    while (score < 4 && guesses >= kScoreLimits[score])
        ++score;
    return score;
}

// The estimate itself, in a frame of its own so that ClearStack, called by
// the caller, reaches everything the estimator kept on the stack.
[[gnu::noinline]] PasswordStrength Estimate(std::span<const char32_t> characters)
{
    const SecretBytes utf8 = Utf8Copy(characters);
    ZxcMatch_t* info = nullptr;
    const double bits = ZxcvbnMatch(reinterpret_cast<const char*>(utf8.Data()), nullptr, &info);
    std::vector<Part> parts;
    // The list says where the password's words, digits and dates lie:
    // wiped before it goes back to the heap.
    for (ZxcMatch_t* match = info; match != nullptr; match = match->Next) {
        parts.push_back(KindOf(*match, utf8.Data()));
        ZxcMatch_t* next = match->Next;
        WipeBytes(match, sizeof *match);
        match->Next = next;
    }
    ZxcvbnFreeInfo(info);

    PasswordStrength strength;
    strength.score = Score(bits);
    strength.words = QString::fromLatin1(kScoreWords[strength.score]);
    if (strength.score <= 2) {
        const QString reason = Reason(parts, static_cast<int>(characters.size()));
        if (!reason.isEmpty())
            strength.words += QStringLiteral(": ") + reason;
    }
    WipeBytes(parts.data(), parts.size() * sizeof(Part));
    return strength;
}

}  // namespace

PasswordStrength EstimateStrength(std::span<const char32_t> characters)
{
    if (characters.empty())
        return {};
    PasswordStrength strength = Estimate(characters);
    ClearStack();
    return strength;
}

}  // namespace coffrix
