// Jobs without windows, for scripts and terminals: the one driver behind
// `coffrix --encrypt/--decrypt` and coffrix-bench. It looks at every file
// first and says what it refuses, reads the password once (terminal
// without echo, a file, or standard input), runs the jobs one after
// another with SIGINT and SIGTERM as Cancel, shows progress on a terminal
// and reports each failure as one line. Exit status: 0 all done, 2 wrong
// password, 1 any other failure.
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
#include <vector>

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
    JobMode mode = JobMode::Encrypt;
    std::vector<QByteArray> paths;     // one or more
    JobPlaces places;                  // -o, streams: for one file only
    bool force = false;                // encrypt a name that ends in .vlt all the same
    JobOptions options;                // format, replace, threads; the stop is the driver's
    std::optional<double> seed1, seed2;  // fixed seeds for classic files instead of fresh ones
    bool timing = false;               // each stage's time on standard error
    QString program;                   // how messages name the program
    ProgressFn watch;                  // told each job's progress too (the test tools' hooks)
};

// Looks at each file as its job would at once and says, one line each,
// what it refuses. The plans of the rest, in order.
std::vector<JobPlan> LookAhead(const HeadlessJob& job);

// The formats of the files the plans read (decryption), or the one they
// write (encryption): what the password must serve.
std::vector<FileFormat> FormatsOf(const HeadlessJob& job, const std::vector<JobPlan>& plans);

// Runs the plans' jobs one after another with `password` (UTF-8, as
// ReadPassword gives it, wiped as the jobs spend it) and returns the exit
// status; `refused` files, told by LookAhead, count as failures.
int RunHeadless(const HeadlessJob& job, std::vector<JobPlan>& plans, SecretBytes password, std::size_t refused,
                float loadTimer);

// coffrix's own command line. True when the arguments ask for it rather
// than for the windows (any option but --window; FILEs alone open the
// windows).
bool WantsCommandLine(int argc, char** argv);
int RunCommandLine(int argc, char** argv, const QString& version);

// For the windows: the files given as `coffrix FILE...`, and the job to
// run on them when `--window --encrypt` or `--window --decrypt` says which
// (otherwise each file's name decides).
struct WindowFiles {
    std::optional<JobMode> mode;
    std::vector<QByteArray> paths;
};
WindowFiles WindowArguments(int argc, char** argv);

// The value of --format: "strong" or "classic".
std::optional<FileFormat> ParseFormat(const QString& text);
// A strong key's cost as OPS:MIB ("3:256"), within the format's bounds.
std::optional<StrongCost> ParseCost(const QString& text);

}  // namespace coffrix
