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
#include <QString>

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

}  // namespace coffrix
