// coffrix's command line: its options read and checked, and the job they
// ask for run headless (ui/HeadlessRun.h); and for the windows, the files
// given to the program.
#pragma once

#include "jobs/JobPlan.h"
#include "jobs/VltFormat.h"
#include "ui/HeadlessRun.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace coffrix {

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
