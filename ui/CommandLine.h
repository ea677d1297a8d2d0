// Jobs without windows, for scripts and terminals: the one driver behind
// `coffrix --encrypt/--decrypt` and coffrix-bench. It reads the password
// (terminal without echo, a file, or standard input), runs the job with
// SIGINT and SIGTERM as Cancel, shows progress on a terminal and reports
// the outcome as one line. Exit status: 0 done, 2 wrong password, 1 any
// other failure.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Secret.h"
#include "jobs/FileJobs.h"
#include "ui/PasswordInput.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace coffrix {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitWrongPassword = 2;

// The arguments as the system gave them: text for QCommandLineParser, and
// the exact bytes behind any value it returns, so that a file name that is
// not valid text still names its file.
class RawArguments {
public:
    RawArguments(int argc, char** argv);
    const QStringList& Texts() const { return texts_; }
    QByteArray Bytes(const QString& parsed) const;

private:
    QStringList texts_;
    QHash<QString, QByteArray> undecodable_;
};

struct HeadlessJob {
    bool encrypt = true;
    QByteArray path;
    FileFormat format = FileFormat::Strong;  // of the file to write, or the file's (InspectChosen)
    SecretBytes password;              // its rule's bytes (ui/PasswordRule.h)
    JobOptions options;                // replace, threads; the stop is the driver's
    std::optional<double> seed1, seed2;  // fixed seeds instead of fresh ones
    bool timing = false;               // each stage's time on standard error
    QString program;                   // how messages name the program
};

// Runs one job to its end and returns the exit status. The password is
// wiped as the job spends it.
int RunHeadless(HeadlessJob& job, float loadTimer);

// What a job on the chosen file would refuse at once, said before the
// password is asked for: false, with the line on standard error, when it
// would. Sets `job.format` to the file's when decrypting.
bool LookAhead(HeadlessJob& job);

// The value of --format: "strong" or "classic".
std::optional<FileFormat> ParseFormat(const QString& text);

// coffrix's own command line. True when the arguments ask for it rather
// than for the windows (any option; a lone FILE opens the windows).
bool WantsCommandLine(int argc, char** argv);
int RunCommandLine(int argc, char** argv, const QString& version);

// For the windows: the file given as `coffrix FILE`, if any.
std::optional<QByteArray> FileArgument(int argc, char** argv);

}  // namespace coffrix
