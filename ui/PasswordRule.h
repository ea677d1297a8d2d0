// What a password may be: 10 to 40 printable Latin-1 characters, the rule
// of the password box. Every such character has the 8-bit code the keys are
// built from, so no password is changed on its way to bytes, and every
// password accepted anywhere can be typed in the box.
#pragma once

#include "cipher/CipherState.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace coffrix {

inline constexpr int kShortestPassword = 10;
inline constexpr int kLongestPassword = 40;

// The characters the box takes, as a regular expression of any length.
QString PasswordCharacters();

// The password's Latin-1 bytes if `text` keeps the rule.
std::optional<ByteText> PasswordFromText(const QString& text);

// A password given as UTF-8 bytes (a file, a pipe, a terminal), with one
// line end ("\n" or "\r\n") taken off its end. Nothing, and `problem` says
// why, when what is left does not keep the rule.
std::optional<ByteText> PasswordFromBytes(QByteArray bytes, QString& problem);

}  // namespace coffrix
