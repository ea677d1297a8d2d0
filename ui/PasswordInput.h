// The password for the command line: from the terminal without echo, from
// the first line of a file, or from standard input -- always under the
// password box's rule.
#pragma once

#include "cipher/CipherState.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace coffrix {

enum class PasswordSource { Terminal, File, StandardInput };

// Reads the password and applies the password box's rule. From the
// terminal it is asked without echo, twice when `confirm`; from a file or
// standard input the first line counts. On failure a line naming `program`
// goes to standard error and nothing is returned. From here on SIGINT and
// SIGTERM cancel (ui/StopSignals.h): a read they interrupt fails, and a job
// after them stops at once.
std::optional<ByteText> ReadPassword(PasswordSource source, const QByteArray& file, bool confirm,
                                     const QString& program);

// One line on standard error: "program: line".
void Say(const QString& program, const QString& line);

}  // namespace coffrix
