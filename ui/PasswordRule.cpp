#include "ui/PasswordRule.h"

#include <QStringDecoder>

namespace coffrix {
namespace {

bool Printable(char16_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

}  // namespace

QString PasswordCharacters()
{
    return QStringLiteral("[\\x{20}-\\x{7e}\\x{a0}-\\x{ff}]*");
}

std::optional<ByteText> PasswordFromText(const QString& text)
{
    if (text.size() < kShortestPassword || text.size() > kLongestPassword)
        return std::nullopt;
    ByteText bytes;
    for (const QChar c : text) {
        if (!Printable(c.unicode()))
            return std::nullopt;
        bytes.push_back(static_cast<char>(c.unicode()));
    }
    return bytes;
}

std::optional<ByteText> PasswordFromBytes(QByteArray bytes, QString& problem)
{
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        problem = QStringLiteral("the password is not UTF-8 text");
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (!Printable(c.unicode())) {
            problem = QStringLiteral("the password may only hold printable Latin-1 characters "
                                     "(no tabs, line ends or other control characters)");
            return std::nullopt;
        }
    }
    if (text.size() < kShortestPassword || text.size() > kLongestPassword) {
        problem = QStringLiteral("the password must have %1 to %2 characters")
                      .arg(kShortestPassword)
                      .arg(kLongestPassword);
        return std::nullopt;
    }
    return PasswordFromText(text);
}

}  // namespace coffrix
