#include "ui/CommandLine.h"

#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/JobText.h"
#include "ui/PasswordInput.h"
#include "ui/StopSignals.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace coffrix {
namespace {

// Progress on a terminal: the stage and its percentage on one line, or
// with `timing`, each stage's time when it ends.
class ProgressLine {
public:
    ProgressLine(bool timing) : timing_(timing), terminal_(::isatty(STDERR_FILENO) == 1) { clock_.start(); }

    ProgressFn Fn()
    {
        if (!timing_ && !terminal_)
            return {};
        return [this](JobStage stage, int percent) {
            if (timing_ && current_ != stage) {
                EndStage();
                current_ = stage;
            }
            if (terminal_ && !timing_) {
                std::fprintf(stderr, "\r%-17s %3d%%", qPrintable(StageCaption(stage)), percent);
                std::fflush(stderr);
                shown_ = true;
            }
        };
    }

    void End()
    {
        EndStage();
        if (shown_)
            std::fputs("\r                        \r", stderr);
    }

private:
    void EndStage()
    {
        if (timing_ && current_)
            std::fprintf(stderr, "%-17s %8.3f s\n", qPrintable(StageCaption(*current_)), static_cast<double>(clock_.restart()) / 1000.0);
    }

    bool timing_;
    bool terminal_;
    bool shown_ = false;
    QElapsedTimer clock_;
    std::optional<JobStage> current_;
};

}  // namespace

RawArguments::RawArguments(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        QString text = QFile::decodeName(raw);
        if (QFile::encodeName(text) != raw) {
            // A lone surrogate never comes out of decoding, so this stand-in
            // cannot be mistaken for a real argument. In "--name=value" only
            // the value is stood in for, so that the option is still seen.
            QString option;
            QByteArray value = raw;
            const qsizetype equals = raw.indexOf('=');
            if (raw.startsWith("--") && equals > 2) {
                const QByteArray name = raw.left(equals + 1);
                if (QFile::encodeName(QFile::decodeName(name)) == name) {
                    option = QFile::decodeName(name);
                    value = raw.mid(equals + 1);
                }
            }
            const QString standIn = QString(QChar(0xD800)) + QString::number(i);
            undecodable_.insert(standIn, value);
            text = option + standIn;
        }
        texts_ << text;
    }
}

QByteArray RawArguments::Bytes(const QString& parsed) const
{
    const auto raw = undecodable_.constFind(parsed);
    return raw != undecodable_.constEnd() ? *raw : QFile::encodeName(parsed);
}

std::optional<FileFormat> ParseFormat(const QString& text)
{
    if (text == QLatin1String("strong"))
        return FileFormat::Strong;
    if (text == QLatin1String("classic"))
        return FileFormat::Classic;
    return std::nullopt;
}

bool LookAhead(HeadlessJob& job)
{
    const JobOutcome early = InspectChosen(job.path, job.encrypt);
    if (!early.Succeeded()) {
        Say(job.program, OutcomeMessage(early));
        return false;
    }
    if (!job.encrypt)
        job.format = early.format;
    // As the windows do: an output in the way is told before the password
    // is asked for. The job checks again when it names its output.
    const QByteArray output = job.encrypt ? EncryptedName(job.path) : RestoredName(job.path);
    if (!job.options.replace && !output.isEmpty() && InspectOutput(output) == OutputState::File) {
        JobOutcome exists;
        exists.status = JobStatus::OutputExists;
        exists.chosen = job.path;
        exists.output = exists.path = output;
        Say(job.program, OutcomeMessage(exists));
        return false;
    }
    return true;
}

int RunHeadless(HeadlessJob& run, float loadTimer)
{
    Random random;
    JobSeeds seeds;
    if (run.encrypt && run.format == FileFormat::Classic) {
        if (run.seed1 && run.seed2)
            seeds = {*run.seed1, *run.seed2};
        else
            MakeJobSeeds(seeds, random, loadTimer, SystemSeedSources());
    }
    JobPassword password = JobPassword::FromPassword(run.format, std::move(run.password), random);

    std::stop_source stop;
    JobOptions options = run.options;
    options.stop = stop.get_token();
    ProgressLine progress(run.timing);
    JobOutcome outcome;
    {
        StopOnSignals watch(stop);
        outcome = run.encrypt ? EncryptFile(run.path, password, seeds, random, progress.Fn(), options)
                              : DecryptFile(run.path, password, random, progress.Fn(), options);
    }
    progress.End();
    switch (outcome.status) {
    case JobStatus::Success:
        return kExitDone;
    case JobStatus::WrongPassword:
        std::fputs("*** Invalid Password ***\n", stderr);
        return kExitWrongPassword;
    default:
        Say(run.program, OutcomeMessage(outcome));
        return kExitFailure;
    }
}

bool WantsCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            return false;
        if (arg.size() > 1 && arg.startsWith('-'))
            return true;
    }
    return false;
}

std::optional<QByteArray> FileArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--")
            return i + 1 < argc ? std::optional<QByteArray>(argv[i + 1]) : std::nullopt;
        if (!arg.isEmpty())
            return arg;
    }
    return std::nullopt;
}

int RunCommandLine(int argc, char** argv, const QString& version)
{
    const QString program = QStringLiteral("coffrix");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Protects one file at a time with a password.\n\n"
                       "Without options, starts the windows (with FILE, goes straight to its job).\n"
                       "--encrypt writes FILE.vlt and removes FILE once the new file has been\n"
                       "checked; --decrypt restores FILE.vlt to FILE and removes the .vlt.\n"
                       "New files are strong (Argon2id, ChaCha20-Poly1305); --format classic\n"
                       "writes the older, weaker format of Coffrix 6 instead.\n"
                       "Exit status: 0 done, 2 wrong password, 1 any other failure."));
    const QCommandLineOption encrypt(QStringLiteral("encrypt"), QStringLiteral("Encrypt FILE into FILE.vlt."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption decrypt(QStringLiteral("decrypt"), QStringLiteral("Decrypt FILE.vlt back to FILE."),
                                     QStringLiteral("FILE.vlt"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Read the password from the first line of F."),
                                          QStringLiteral("F"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
                                           QStringLiteral("Read the password from standard input."));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("Replace an existing output file (never done without it)."));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format to encrypt in: strong (the default) or classic "
                                                   "(Coffrix 6's, weaker)."),
                                    QStringLiteral("FORMAT"));
    // Help and version of our own: Qt's add a --help-all about options
    // that only the windows take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this summary and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Print the version and exit."));
    parser.addOptions({encrypt, decrypt, passwordFile, passwordStdin, replace, format, help, versionOption});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A file to open in the windows."),
                                 QStringLiteral("[FILE]"));

    const RawArguments args(argc, argv);
    const auto usage = [&](const QString& problem) {
        Say(program, problem + QStringLiteral(" (see coffrix --help)"));
        return kExitFailure;
    };
    if (!parser.parse(args.Texts()))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kExitDone;
    }
    if (parser.isSet(versionOption)) {
        std::printf("coffrix %s\n", qPrintable(version));
        return kExitDone;
    }
    if (parser.isSet(encrypt) == parser.isSet(decrypt))
        return usage(QStringLiteral("give one of --encrypt FILE and --decrypt FILE.vlt"));
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("a job takes its file as the value of --encrypt or --decrypt"));
    if (parser.values(encrypt).size() > 1 || parser.values(decrypt).size() > 1)
        return usage(QStringLiteral("a job takes one file"));
    if (parser.values(passwordFile).size() + (parser.isSet(passwordStdin) ? 1 : 0) > 1)
        return usage(QStringLiteral("give the password one way only"));

    HeadlessJob job;
    job.encrypt = parser.isSet(encrypt);
    job.path = args.Bytes(parser.value(job.encrypt ? encrypt : decrypt));
    job.options.replace = parser.isSet(replace);
    job.program = program;
    if (job.path.isEmpty())
        return usage(QStringLiteral("the file name is empty"));
    if (parser.isSet(format)) {
        const std::optional<FileFormat> chosen = ParseFormat(parser.value(format));
        if (!chosen)
            return usage(QStringLiteral("--format takes strong or classic"));
        if (!job.encrypt)
            return usage(QStringLiteral("--format is for --encrypt: a .vlt is read in whatever format it is"));
        job.format = *chosen;
    }
    if (!LookAhead(job))
        return kExitFailure;
    const PasswordSource source = parser.isSet(passwordFile) ? PasswordSource::File
        : parser.isSet(passwordStdin)                        ? PasswordSource::StandardInput
                                                             : PasswordSource::Terminal;
    std::optional<SecretBytes> password =
        ReadPassword(source, args.Bytes(parser.value(passwordFile)), job.format, job.encrypt, program, job.path);
    if (!password)
        return kExitFailure;
    job.password = std::move(*password);
    return RunHeadless(job, SystemClock());
}

}  // namespace coffrix
