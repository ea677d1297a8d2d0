// The password for the command line: from the terminal without echo, from
// the first line of a file, or from standard input -- always under the rule
// of the format it is for (ui/PasswordRule.h), and read straight into
// guarded memory.
#pragma once

#include "cipher/Secret.h"
#include "jobs/VltFormat.h"
#include "ui/PasswordRule.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace coffrix {

enum class PasswordSource { Terminal, File, StandardInput };

// Reads the password as the UTF-8 bytes it was given in, its line end
// taken off, once it keeps `rule` for `use` (see JobPasswordFromUtf8 for what the
// jobs get of it). From the terminal it is asked without echo, saying
// `what` it is for ("Password to encrypt report.txt") and the rule, twice
// when `confirm`; from a file or standard input
// the first line counts. On failure a line naming `program` goes to
// standard error and nothing is returned. From here on SIGINT and SIGTERM
// cancel (ui/StopSignals.h): a read they interrupt fails, and a job after
// them stops at once.
std::optional<SecretBytes> ReadPassword(PasswordSource source, const QByteArray& passwordFile, FileFormat rule,
                                        PasswordUse use, bool confirm, const QString& program, const QString& what = {});

// One line on standard error: "program: line".
void Say(const QString& program, const QString& line);

// Once in a run, once some guarded memory could not be locked in RAM
// (cipher/Secret.h): a line on standard error saying that the password and
// keys may reach swap.
void SayIfSecretsUnlocked(const QString& program);

}  // namespace coffrix
