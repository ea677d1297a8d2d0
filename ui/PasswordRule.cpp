#include "ui/PasswordRule.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace coffrix {
namespace {

// UTF-16 units the whole canonical decomposition of one character may
// take: at most three characters beyond the Basic Multilingual Plane (six
// units) or four within it.
constexpr std::size_t kLongestDecomposition = 8;

bool Control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool Scalar(char32_t c)
{
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Assigned in the Unicode this Qt knows. NFC is stable only for assigned
// characters: one that a later Unicode assigns may compose or decompose
// then, and the same typed password give another key.
bool Assigned(char32_t c)
{
    return QChar::category(c) != QChar::Other_NotAssigned;
}

// Decodes UTF-8 into code points held in guarded memory; false on bytes
// that are not UTF-8.
bool DecodeUtf8(std::span<const std::uint8_t> bytes, SecretBytes& out)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(length) > bytes.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const std::uint8_t next = bytes[i + static_cast<std::size_t>(k)];
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are not UTF-8.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (c < least || !Scalar(c))
            return false;
        for (int k = 0; k < 4; ++k)
            if (!out.Append(static_cast<std::uint8_t>(c >> (8 * k))))
                return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::span<const char32_t> CodePoints(const SecretBytes& bytes)
{
    return {reinterpret_cast<const char32_t*>(bytes.Data()), bytes.Size() / 4};
}

void AppendUtf16(SecretBytes& out, char32_t c)
{
    const auto unit = [&](char32_t u) {
        out.Append(static_cast<std::uint8_t>(u));
        out.Append(static_cast<std::uint8_t>(u >> 8));
    };
    if (c < 0x10000) {
        unit(c);
    } else {
        unit(QChar::highSurrogate(c));
        unit(QChar::lowSurrogate(c));
    }
}

// Whether `c` lies beyond the Basic Multilingual Plane and decomposes, or
// composes with the character before it (a vowel sign of Kaithi, Chakma,
// Grantha, Tirhuta, Siddham or Dives Akuru). Qt composes such a pair,
// once it has taken it apart, without looking at the character after it:
// a text that holds one must go through Qt as it was typed, as every text
// did before, or it would come out otherwise and no longer give its key.
bool ComposesBeyondThePlane(char32_t c)
{
    static const std::vector<char32_t> seconds = [] {
        std::vector<char32_t> found;
        for (char32_t composite = 0x80; composite <= 0x10FFFF; ++composite) {
            if (QChar::decompositionTag(composite) != QChar::Canonical)
                continue;
            const QString parts = QChar::decomposition(composite);
            for (qsizetype i = 2; i < parts.size(); ++i)
                if (parts.at(i).isLowSurrogate() && parts.at(i - 1).isHighSurrogate())
                    found.push_back(QChar::surrogateToUcs4(parts.at(i - 1), parts.at(i)));
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    return c >= 0x10000
        && (QChar::decompositionTag(c) == QChar::Canonical || std::binary_search(seconds.begin(), seconds.end(), c));
}

// The canonical decomposition of `c`, whole (each part decomposed in
// turn), appended to `utf16`. Qt gives a character's decomposition as a
// string of its own, which is wiped before it goes.
void Decompose(char32_t c, SecretBytes& utf16)
{
    if (c < 0x80 || QChar::decompositionTag(c) != QChar::Canonical) {
        AppendUtf16(utf16, c);
        return;
    }
    QString parts = QChar::decomposition(c);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        char32_t part = parts.at(i).unicode();
        if (QChar::isHighSurrogate(part) && i + 1 < parts.size())
            part = QChar::surrogateToUcs4(static_cast<char16_t>(part), parts.at(++i).unicode());
        Decompose(part, utf16);
    }
    WipeText(parts);
}

void AppendUtf8(SecretBytes& out, char32_t c)
{
    if (c < 0x80) {
        out.Append(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        out.Append(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
        out.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.Append(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
        out.Append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.Append(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
        out.Append(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        out.Append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.Append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

int LongestPassword(FileFormat format)
{
    return TraitsOf(format).longestPassword;
}

PasswordUse UseFor(JobMode mode)
{
    switch (mode) {
    case JobMode::Encrypt:
        return PasswordUse::NewFile;
    case JobMode::Decrypt:
        return PasswordUse::ExistingFile;
    }
    return PasswordUse::NewFile;
}

bool PasswordCharacter(FileFormat format, char32_t c, PasswordUse use)
{
    switch (TraitsOf(format).characters) {
    case PasswordCharacters::PrintableLatin1:
        return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
    case PasswordCharacters::Unicode:
        return Scalar(c) && !Control(c) && (use == PasswordUse::ExistingFile || Assigned(c));
    }
    return false;
}

QString RuleText(FileFormat format)
{
    const int longest = LongestPassword(format);
    switch (TraitsOf(format).characters) {
    case PasswordCharacters::PrintableLatin1:
        return QStringLiteral("%1 to %2 printable Latin-1 characters").arg(kShortestPassword).arg(longest);
    case PasswordCharacters::Unicode:
        return QStringLiteral("%1 to %2 characters, no control characters").arg(kShortestPassword).arg(longest);
    }
    return {};
}

namespace {

// The strong form: NFC in UTF-8, or nothing when it has not `shortest` to
// `longest` characters. Qt composes, on a string that holds the whole
// decomposition already (NFD, in guarded memory): Qt then never grows it,
// so the one copy it makes, its result, is the only one to wipe. (Were it
// to grow the string, the memory it left would keep the password.)
std::optional<SecretBytes> StrongBytes(std::span<const char32_t> text, std::size_t shortest, std::size_t longest)
{
    // Qt took a leading U+FEFF for a byte order mark and dropped it.
    if (!text.empty() && text.front() == 0xFEFF)
        text = text.subspan(1);
    const bool asTyped = std::any_of(text.begin(), text.end(), ComposesBeyondThePlane);
    SecretBytes utf16(text.size() * 2 * kLongestDecomposition);
    for (const char32_t c : text) {
        if (asTyped)
            AppendUtf16(utf16, c);
        else
            Decompose(c, utf16);
    }
    const QString apart = QString::fromRawData(reinterpret_cast<const QChar*>(utf16.Data()),
                                               static_cast<qsizetype>(utf16.Size() / 2));
    QString normal = apart.normalized(QString::NormalizationForm_C);
    SecretBytes utf8(static_cast<std::size_t>(normal.size()) * 3 + 4);
    std::size_t count = 0;
    for (qsizetype i = 0; i < normal.size(); ++i) {
        char32_t c = normal.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < normal.size() && normal.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), normal.at(++i).unicode());
        AppendUtf8(utf8, c);
        ++count;
    }
    // A text that was NFC already comes back as `apart` itself, in guarded
    // memory; any other is Qt's own copy.
    if (normal.constData() != apart.constData())
        WipeText(normal);
    if (count < shortest || count > longest)
        return std::nullopt;
    return utf8;
}

// Why `c` cannot be part of a password for `format`.
QString CharacterProblem(FileFormat format, char32_t c)
{
    switch (TraitsOf(format).characters) {
    case PasswordCharacters::PrintableLatin1:
        return QStringLiteral("the password may only hold printable Latin-1 characters "
                              "(no tabs, line ends or other control characters)");
    case PasswordCharacters::Unicode:
        return !Scalar(c) || Control(c)
            ? QStringLiteral("the password may not hold control characters (tabs, line ends and the like)")
            : QStringLiteral("the password may not hold code points that Unicode leaves unassigned");
    }
    return {};
}

[[gnu::noinline]] std::optional<SecretBytes> RuledBytes(FileFormat format, std::span<const char32_t> text,
                                                        QString& problem, PasswordUse use)
{
    for (const char32_t c : text) {
        if (!PasswordCharacter(format, c, use)) {
            problem = CharacterProblem(format, c);
            return std::nullopt;
        }
    }
    const auto shortest = static_cast<std::size_t>(kShortestPassword);
    const auto longest = static_cast<std::size_t>(LongestPassword(format));
    std::optional<SecretBytes> bytes;
    switch (TraitsOf(format).characters) {
    case PasswordCharacters::Unicode:
        bytes = StrongBytes(text, shortest, longest);
        break;
    case PasswordCharacters::PrintableLatin1:
        if (text.size() >= shortest && text.size() <= longest) {
            bytes.emplace(text.size());
            for (const char32_t c : text)
                bytes->Append(static_cast<std::uint8_t>(c));
        }
        break;
    }
    if (!bytes)
        problem = QStringLiteral("the password must have %1 to %2 characters").arg(shortest).arg(longest);
    return bytes;
}

[[gnu::noinline]] std::optional<SecretBytes> RuledUtf8(FileFormat format, std::span<const std::uint8_t> bytes,
                                                       QString& problem, PasswordUse use)
{
    if (bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\n')
        bytes = bytes.first(bytes.size() - 2);
    else if (!bytes.empty() && bytes.back() == '\n')
        bytes = bytes.first(bytes.size() - 1);
    SecretBytes codePoints(bytes.size() * 4);
    if (!DecodeUtf8(bytes, codePoints)) {
        problem = QStringLiteral("the password is not UTF-8 text");
        return std::nullopt;
    }
    return RuledBytes(format, CodePoints(codePoints), problem, use);
}

}  // namespace

// Each of these clears the stack below it: Qt and the conversions leave
// characters of the password there.
std::optional<SecretBytes> PasswordBytes(FileFormat format, std::span<const char32_t> text, QString& problem,
                                         PasswordUse use)
{
    std::optional<SecretBytes> bytes = RuledBytes(format, text, problem, use);
    ClearStack();
    return bytes;
}

std::optional<SecretBytes> PasswordFromUtf8(FileFormat format, std::span<const std::uint8_t> bytes,
                                            QString& problem, PasswordUse use)
{
    std::optional<SecretBytes> ruled = RuledUtf8(format, bytes, problem, use);
    ClearStack();
    return ruled;
}

FileFormat RuleFor(const std::vector<FileFormat>& formats)
{
    if (formats.empty())
        return kFileFormats.front();
    const auto narrower = [](FileFormat a, FileFormat b) {
        const FormatTraits& x = TraitsOf(a);
        const FormatTraits& y = TraitsOf(b);
        return std::pair{x.characters, x.longestPassword} < std::pair{y.characters, y.longestPassword};
    };
    return *std::max_element(formats.begin(), formats.end(), narrower);
}

void WipeText(QString& text)
{
    if (!text.isEmpty()) {
        QChar* data = text.data();
        for (qsizetype i = 0; i < text.size(); ++i)
            data[i] = QChar(0);
    }
    text.clear();
}

}  // namespace coffrix
