// Jobs without windows, for scripts and terminals: the command line's side
// of the batch run (jobs/BatchRun.h) behind `coffrix --encrypt/--decrypt`
// and coffrix-bench. It says what the look refuses, reads the password once
// (terminal without echo, a file, or standard input), runs the jobs with
// SIGINT and SIGTERM as Cancel, shows progress on a terminal and reports
// each failure as one line. Exit status: 0 all done, 2 wrong password, 1
// any other failure.
#pragma once

#include "cipher/CipherState.h"
#include "cipher/Secret.h"
#include "jobs/FileJobs.h"
#include "ui/PasswordInput.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace coffrix {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitWrongPassword = 2;

struct HeadlessJob {
    JobMode mode = JobMode::Encrypt;
    std::vector<QByteArray> paths;     // one or more
    JobPlaces places;                  // -o, streams: for one file only
    bool force = false;                // encrypt a name that ends in .vlt all the same
    JobOptions options;                // format, replace, threads; the stop is the driver's
    std::optional<double> seed1, seed2;  // fixed seeds for classic files instead of fresh ones
    bool timing = false;               // each stage's time on standard error
    bool quiet = false;                // no progress lines, even on a terminal
    QString program;                   // how messages name the program
    ProgressFn watch;                  // told each job's progress too (the test tools' hooks)
};

// Reads the password for files whose password keeps `rule`, saying `what`
// it is for ("to encrypt report.txt"): its UTF-8 bytes, or nothing once it
// has said why not.
using PasswordReader = std::function<std::optional<SecretBytes>(FileFormat rule, const QString& what)>;

// Looks at every file first and says, one line each, what it refuses;
// reads the password once through `read` and runs the jobs of the rest one
// after another (jobs/BatchRun.h). Returns the exit status.
int RunHeadless(const HeadlessJob& job, const PasswordReader& read, float loadTimer);

}  // namespace coffrix
