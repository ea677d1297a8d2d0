#include "ui/CommandLine.h"

#include "cipher/KeyTable.h"
#include "jobs/JobSeeds.h"
#include "jobs/VltFormat.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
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

// Set by SIGINT and SIGTERM once the password is asked for: they cancel.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void NoteStopSignal(int signal)
{
    gStopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// From the password on, SIGINT and SIGTERM cancel rather than kill: they end
// the wait for the password (no SA_RESTART, for an open that waits too), so
// that the terminal gets its echo back, and a job that starts after them
// starts stopped. A signal the program was started ignoring (a background
// job of a script) stays ignored.
void CatchStopSignals()
{
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = NoteStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// The signals end the program again (when no watcher can turn them into
// a stop request).
void ReleaseStopSignals()
{
    for (const int signal : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == NoteStopSignal)
            std::signal(signal, SIG_DFL);
    }
}

// Waits until `fd` has input (or its end), and false when a stop signal
// comes first. The signals are let in only while waiting, so that none
// can come between the look at the flag and the wait, and be missed.
bool WaitForInput(int fd)
{
    sigset_t stops;
    sigset_t open;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &open);
    pollfd input{fd, POLLIN, 0};
    int ready = -1;
    errno = EINTR;
    while (!gStopSignal) {
        ready = ::ppoll(&input, 1, nullptr, &open);
        if (ready >= 0 || errno != EINTR)
            break;
    }
    const int pollError = errno;
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    errno = pollError;
    return ready > 0;
}

// The first line of `fd` with its line end, or all there is when there is
// none; reading stops at the line end, so a pipe need not be closed.
std::optional<QByteArray> ReadFirstLine(int fd)
{
    QByteArray bytes;
    char buffer[512];
    for (;;) {
        if (!WaitForInput(fd))
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        bytes.append(buffer, n);
        const qsizetype end = bytes.indexOf('\n');
        if (end >= 0) {
            bytes.truncate(end + 1);
            return bytes;
        }
        if (n == 0 || bytes.size() > kPasswordInputLimit)
            return bytes;
    }
}

// One line from the terminal, typed without echo. The terminal's settings
// come back however the read ends.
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
    for (;;) {
        n = WaitForInput(tty) ? ::read(tty, &c, 1) : -1;
        if (n < 0 && errno == EINTR && !gStopSignal)
            continue;
        if (n != 1 || c == '\n' || line.size() > kPasswordInputLimit)
            break;
        line.append(c);
    }
    const int readError = errno;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (n < 0) {
        if (gStopSignal)  // the line typed so far had no echo, and no line end
            (void)!::write(tty, "\n", 1);
        errno = readError;
        return std::nullopt;
    }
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
        if (gStopSignal)  // came while the password was read
            stop.request_stop();
        try {
            watcher_ = std::thread([this, &stop] {
                const timespec tick{0, 100'000'000};
                while (!done_) {
                    if (sigtimedwait(&signals_, nullptr, &tick) > 0 && !done_)
                        stop.request_stop();
                }
            });
        } catch (...) {
            // Without a watcher a signal must still end the program.
            ReleaseStopSignals();
            pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        }
    }

    ~StopOnSignals()
    {
        done_ = true;
        if (watcher_.joinable()) {
            // Wakes the watcher now rather than at its next tick: a signal
            // to that thread alone, which it takes as the end.
            pthread_kill(watcher_.native_handle(), SIGTERM);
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

std::optional<ByteText> ReadPassword(PasswordSource source, const QByteArray& file, bool confirm,
                                     const QString& program)
{
    CatchStopSignals();
    QString from = QStringLiteral("the password");
    std::optional<QByteArray> bytes;
    switch (source) {
    case PasswordSource::File: {
        from = QStringLiteral("the password file %1").arg(ShownPath(file));
        int fd = -1;
        do
            fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        while (fd < 0 && errno == EINTR && !gStopSignal);
        if (fd >= 0) {
            bytes = ReadFirstLine(fd);
            const int readError = errno;
            ::close(fd);
            errno = readError;
        }
        break;
    }
    case PasswordSource::StandardInput:
        from = QStringLiteral("the password from standard input");
        bytes = ReadFirstLine(STDIN_FILENO);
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
            std::optional<QByteArray> again = AskTerminal(tty, "Password again: ");
            if (!again) {
                bytes->fill('\0');
                bytes.reset();
            } else if (*again != *bytes) {
                again->fill('\0');
                bytes->fill('\0');
                ::close(tty);
                Say(program, QStringLiteral("the two passwords differ"));
                return std::nullopt;
            } else {
                again->fill('\0');
            }
        }
        const int readError = errno;
        ::close(tty);
        errno = readError;
        break;
    }
    }
    if (!bytes) {
        if (gStopSignal)
            Say(program, QStringLiteral("cancelled; nothing was changed"));
        else
            Say(program, QStringLiteral("cannot read %1: %2").arg(from, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    QString problem;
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
    // Help and version of our own: Qt's add a --help-all about options
    // that only the windows take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this summary and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Print the version and exit."));
    parser.addOptions({encrypt, decrypt, passwordFile, passwordStdin, replace, help, versionOption});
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
    // As the windows do: an output in the way is told before the password
    // is asked for. The job checks again when it names its output.
    const QByteArray output = job.encrypt ? EncryptedName(job.path) : RestoredName(job.path);
    if (!job.options.replace && !output.isEmpty() && InspectOutput(output) == OutputState::File) {
        JobOutcome exists;
        exists.status = JobStatus::OutputExists;
        exists.chosen = job.path;
        exists.output = exists.path = output;
        Say(program, OutcomeMessage(exists));
        return kExitFailure;
    }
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
