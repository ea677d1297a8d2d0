#include "ui/CommandLine.h"

#include "cipher/KeyTable.h"
#include "jobs/JobSeeds.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace coffrix {
namespace {

// Longest password input read: anything longer is refused by the rule anyway.
constexpr qsizetype kPasswordInputLimit = 4096;

void Say(const QString& program, const QString& line)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(line));
}

std::optional<QByteArray> ReadLimited(int fd)
{
    QByteArray bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        if (bytes.size() > kPasswordInputLimit)
            return bytes;
    }
}

// One line from the terminal, typed without echo.
std::optional<QByteArray> AskTerminal(int tty, const char* prompt)
{
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt, std::strlen(prompt));
    QByteArray line;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(tty, &c, 1)) == 1 && c != '\n' && line.size() <= kPasswordInputLimit)
        line.append(c);
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (n < 0)
        return std::nullopt;
    return line;
}

// Blocks SIGINT and SIGTERM in every thread the job starts, and turns them
// into a stop request for as long as it lives.
class StopOnSignals {
public:
    explicit StopOnSignals(std::stop_source& stop)
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
        try {
            watcher_ = std::thread([this, &stop] {
                const timespec tick{0, 100'000'000};
                while (!done_) {
                    if (sigtimedwait(&signals_, nullptr, &tick) > 0)
                        stop.request_stop();
                }
            });
        } catch (...) {
            // Without a watcher a signal must still end the program.
            pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        }
    }

    ~StopOnSignals()
    {
        done_ = true;
        if (watcher_.joinable()) {
            watcher_.join();
            pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        }
    }

private:
    sigset_t signals_{};
    sigset_t saved_{};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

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
            // cannot be mistaken for a real argument.
            text = QString(QChar(0xD800)) + QString::number(i);
            undecodable_.insert(text, raw);
        }
        texts_ << text;
    }
}

QByteArray RawArguments::Bytes(const QString& parsed) const
{
    const auto raw = undecodable_.constFind(parsed);
    return raw != undecodable_.constEnd() ? *raw : QFile::encodeName(parsed);
}

std::optional<ByteText> ReadPassword(PasswordSource source, const QByteArray& file, bool confirm,
                                     const QString& program)
{
    QString problem;
    std::optional<QByteArray> bytes;
    switch (source) {
    case PasswordSource::File: {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            Say(program, QStringLiteral("cannot read the password file %1: %2")
                             .arg(ShownPath(file), QString::fromLocal8Bit(std::strerror(errno))));
            return std::nullopt;
        }
        bytes = ReadLimited(fd);
        ::close(fd);
        break;
    }
    case PasswordSource::StandardInput:
        bytes = ReadLimited(STDIN_FILENO);
        break;
    case PasswordSource::Terminal: {
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty < 0) {
            Say(program, QStringLiteral("no terminal to ask for the password; use --password-file or "
                                        "--password-stdin"));
            return std::nullopt;
        }
        bytes = AskTerminal(tty, "Password: ");
        if (bytes && confirm) {
            const std::optional<QByteArray> again = AskTerminal(tty, "Password again: ");
            if (again && *again != *bytes) {
                ::close(tty);
                Say(program, QStringLiteral("the two passwords differ"));
                return std::nullopt;
            }
        }
        ::close(tty);
        break;
    }
    }
    if (!bytes) {
        Say(program, QStringLiteral("cannot read the password: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    std::optional<ByteText> password = PasswordFromBytes(*bytes, problem);
    bytes->fill('\0');
    if (!password)
        Say(program, problem);
    return password;
}

int RunHeadless(const HeadlessJob& run, float loadTimer)
{
    auto state = std::make_unique<CipherState>();
    Random random;
    if (run.encrypt) {
        if (run.seed1 && run.seed2) {
            state->Seed1 = *run.seed1;
            state->Seed2 = *run.seed2;
        } else {
            MakeJobSeeds(*state, random, loadTimer, SystemSeedSources());
        }
    }
    BuildKeyTable(*state, random, run.password);

    std::stop_source stop;
    JobOptions options = run.options;
    options.stop = stop.get_token();
    ProgressLine progress(run.timing);
    JobOutcome outcome;
    {
        StopOnSignals watch(stop);
        outcome = run.encrypt ? EncryptFile(run.path, *state, random, progress.Fn(), options)
                              : DecryptFile(run.path, *state, random, progress.Fn(), options);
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
    parser.addOptions({encrypt, decrypt, passwordFile, passwordStdin, replace});
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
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
    if (parser.isSet(passwordFile) && parser.isSet(passwordStdin))
        return usage(QStringLiteral("give the password one way only"));

    HeadlessJob job;
    job.encrypt = parser.isSet(encrypt);
    job.path = args.Bytes(parser.value(job.encrypt ? encrypt : decrypt));
    job.options.replace = parser.isSet(replace);
    job.program = program;
    const PasswordSource source = parser.isSet(passwordFile) ? PasswordSource::File
        : parser.isSet(passwordStdin)                        ? PasswordSource::StandardInput
                                                             : PasswordSource::Terminal;
    std::optional<ByteText> password =
        ReadPassword(source, args.Bytes(parser.value(passwordFile)), job.encrypt, program);
    if (!password)
        return kExitFailure;
    job.password = std::move(*password);
    return RunHeadless(job, SystemClock());
}

}  // namespace coffrix
