// What a password may be, by the format it is for:
//
// - strong: 10 to 128 characters of any kind but control characters,
//   counted once normalised to NFC; the keys are derived from that form in
//   UTF-8;
// - classic: 10 to 40 printable Latin-1 characters, each one byte of the
//   keys, so no password is changed on its way to bytes.
//
// The box, `coffrix` and coffrix-bench all keep to it, so every password
// accepted anywhere can be typed in the box.
#pragma once

#include "cipher/Random.h"
#include "cipher/Secret.h"
#include "jobs/JobPassword.h"
#include "jobs/VltFormat.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace coffrix {

inline constexpr int kShortestPassword = 10;
int LongestPassword(FileFormat format);

// Whether the code point `c` may be part of a password for `format`.
bool PasswordCharacter(FileFormat format, char32_t c);

// The rule in a few words, for prompts: "10 to 40 printable Latin-1
// characters", "10 to 128 characters".
QString RuleText(FileFormat format);

// The password's bytes for `format` in guarded memory -- Latin-1 for
// classic, NFC in UTF-8 for strong -- when the code points keep the rule.
// Nothing, and `problem` says why, when they do not.
std::optional<SecretBytes> PasswordBytes(FileFormat format, std::span<const char32_t> text, QString& problem);

// A password given as UTF-8 bytes (a file, a pipe, a terminal), with one
// line end ("\n" or "\r\n") taken off its end, as PasswordBytes takes it.
std::optional<SecretBytes> PasswordFromUtf8(FileFormat format, std::span<const std::uint8_t> bytes,
                                            QString& problem);

// The rule a password for jobs on files of `formats` keeps: the strong
// one if any of them is strong (it takes every classic password too).
FileFormat RuleFor(const std::vector<FileFormat>& formats);

// What jobs on files of `formats` need of a password given as UTF-8: the
// form of each format whose rule it keeps (a classic file finds no form of
// its own, and does not open, when the password does not keep the classic
// rule). Nothing, and `problem` says why, when it breaks RuleFor(formats).
std::optional<JobPassword> JobPasswordFromUtf8(std::span<const std::uint8_t> bytes,
                                               const std::vector<FileFormat>& formats, Random& random,
                                               QString& problem);

// Overwrites a string's characters, then empties it: a text that held a
// password (typed, pasted, normalised) is wiped before it is let go.
void WipeText(QString& text);

}  // namespace coffrix
