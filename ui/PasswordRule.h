// What a password may be, by the format it is for (its row in
// jobs/FormatTraits.h says which characters, and how many):
//
// - strong: 10 to 128 characters of any kind but control characters,
//   counted once normalised to NFC; the keys are derived from that form in
//   UTF-8. A new password may not hold code points that Unicode leaves
//   unassigned (a later Unicode may compose them otherwise); a password
//   that opens a file is taken as typed, whatever made it.
// - classic: 10 to 40 printable Latin-1 characters, each one byte of the
//   keys, so no password is changed on its way to bytes.
//
// The box, `coffrix` and coffrix-bench all keep to it, so every password
// accepted anywhere can be typed in the box.
#pragma once

#include "cipher/Random.h"
#include "cipher/Secret.h"
#include "jobs/FormatTraits.h"
#include "jobs/JobPassword.h"
#include "jobs/JobPlan.h"
#include "jobs/VltFormat.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace coffrix {

int LongestPassword(FileFormat format);

// What a password is asked for: a file it will make, or files it opens.
// Only a new password is held to what keeps its key the same in every
// later Unicode; one that opens a file is whatever its file was made with.
enum class PasswordUse { NewFile, ExistingFile };
PasswordUse UseFor(JobMode mode);

// Whether the code point `c` may be part of a password for `format`.
bool PasswordCharacter(FileFormat format, char32_t c, PasswordUse use = PasswordUse::NewFile);

// The rule in a few words, for prompts: "10 to 40 printable Latin-1
// characters", "10 to 128 characters".
QString RuleText(FileFormat format);

// The password's bytes for `format` in guarded memory -- Latin-1 for
// classic, NFC in UTF-8 for strong -- when the code points keep the rule.
// Nothing, and `problem` says why, when they do not.
std::optional<SecretBytes> PasswordBytes(FileFormat format, std::span<const char32_t> text, QString& problem,
                                         PasswordUse use = PasswordUse::NewFile);

// A password given as UTF-8 bytes (a file, a pipe, a terminal), with one
// line end ("\n" or "\r\n") taken off its end, as PasswordBytes takes it.
std::optional<SecretBytes> PasswordFromUtf8(FileFormat format, std::span<const std::uint8_t> bytes,
                                            QString& problem, PasswordUse use = PasswordUse::NewFile);

// The rule a password for jobs on files of `formats` keeps: the widest of
// theirs (the strong one if any of them is strong: it takes every classic
// password too).
FileFormat RuleFor(const std::vector<FileFormat>& formats);

// The password's bytes under `format`'s rule, or nothing and `problem`.
using RuledFn = std::function<std::optional<SecretBytes>(FileFormat format, QString& problem)>;
using PasswordForms = std::vector<std::pair<FileFormat, SecretBytes>>;

// The forms jobs on files of `formats` need of one password, each as
// `ruled` gives it: first under RuleFor(formats), which the password must
// keep (else nothing, and `problem` says why), then under each other
// format of `formats` whose rule it keeps too. A file whose format finds
// no form of its own does not open.
std::optional<PasswordForms> FormsFor(const std::vector<FileFormat>& formats, const RuledFn& ruled,
                                      QString& problem);
// What the jobs are given of `forms` (a classic form's keys are built here).
JobPassword JobPasswordOf(PasswordForms forms, Random& random);

// What jobs on files of `formats` need of a password given as UTF-8: the
// form of each format whose rule it keeps (a classic file finds no form of
// its own, and does not open, when the password does not keep the classic
// rule). Nothing, and `problem` says why, when it breaks RuleFor(formats).
std::optional<JobPassword> JobPasswordFromUtf8(std::span<const std::uint8_t> bytes,
                                               const std::vector<FileFormat>& formats, Random& random,
                                               QString& problem, PasswordUse use = PasswordUse::NewFile);

// Overwrites a string's characters, then empties it: a text that held a
// password (typed, pasted, normalised) is wiped before it is let go.
void WipeText(QString& text);

}  // namespace coffrix
