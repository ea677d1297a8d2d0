#include "ui/PasswordInput.h"

#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace coffrix {
namespace {

// Longest password input read: anything longer is refused by the rule anyway.
constexpr std::size_t kPasswordInputLimit = 4096;

// The first line of `fd` with its line end, or all there is when there is
// none; reading stops at the line end, so a pipe need not be closed. Bytes
// are read one at a time straight into guarded memory, so that nothing
// past the line is taken from a pipe and nothing of it stays elsewhere.
std::optional<SecretBytes> ReadFirstLine(int fd)
{
    SecretBytes line(kPasswordInputLimit + 1);
    for (;;) {
        if (!WaitForInput(fd))
            return std::nullopt;
        std::uint8_t c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0 || !line.Append(c) || c == '\n')
            return line;
    }
}

// One line from the terminal `tty`, typed without echo, after `prompt` on
// `shown`. The terminal's settings come back however the read ends.
std::optional<SecretBytes> AskTerminal(int tty, int shown, const QByteArray& prompt)
{
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(shown, prompt.constData(), static_cast<std::size_t>(prompt.size()));
    SecretBytes line(kPasswordInputLimit + 1);
    std::uint8_t c = 0;
    ssize_t n = 0;
    for (;;) {
        n = WaitForInput(tty) ? ::read(tty, &c, 1) : -1;
        if (n < 0 && errno == EINTR && !StopSignalCame())
            continue;
        if (n != 1 || c == '\n' || !line.Append(c))
            break;
    }
    c = 0;
    const int readError = errno;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (n < 0) {
        if (StopSignalCame())  // the line typed so far had no echo, and no line end
            (void)!::write(shown, "\n", 1);
        errno = readError;
        return std::nullopt;
    }
    return line;
}

// Tries at the terminal before it gives up: a password that breaks the
// rule, or two that differ, make one try each.
constexpr int kTerminalTries = 3;

// The password typed on the terminal `tty`, the prompts on `shown`: twice
// when `confirm`. One that breaks `rule` is refused as soon as it is typed,
// and two that differ are asked again, each said on standard error, up to
// kTerminalTries times. Nothing when a read fails (errno says why) or when
// the tries run out (`gaveUp` says so).
std::optional<SecretBytes> AskTwice(int tty, int shown, FileFormat rule, PasswordUse use, bool confirm,
                                    const QString& what, const QString& program, bool& gaveUp)
{
    const QString forWhat = what.isEmpty() ? QString() : QLatin1Char(' ') + what;
    const QByteArray prompt = QStringLiteral("Password%1 (%2): ").arg(forWhat, RuleText(rule)).toLocal8Bit();
    for (int tries = 0; tries < kTerminalTries; ++tries) {
        std::optional<SecretBytes> bytes = AskTerminal(tty, shown, prompt);
        if (!bytes)
            return std::nullopt;
        QString problem;
        if (std::optional<SecretBytes> kept = PasswordFromUtf8(rule, bytes->Bytes(), problem, use); !kept) {
            bytes->Wipe();
            Say(program, problem);
            continue;
        } else {
            kept->Wipe();
        }
        if (!confirm)
            return bytes;
        std::optional<SecretBytes> again = AskTerminal(tty, shown, "Password again: ");
        if (!again) {
            bytes->Wipe();
            return std::nullopt;
        }
        const bool same = again->SameAs(*bytes);
        again->Wipe();
        if (same)
            return bytes;
        bytes->Wipe();
        Say(program, QStringLiteral("the two passwords differ"));
    }
    gaveUp = true;
    return std::nullopt;
}

}  // namespace

void Say(const QString& program, const QString& line)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(line));
}

void SayIfSecretsUnlocked(const QString& program)
{
    static std::atomic<bool> said{false};
    if (!SecretsLocked() && !said.exchange(true))
        Say(program, QStringLiteral("memory for the password and keys could not be locked (the limit of locked "
                                    "memory, ulimit -l, is too low): they may be written to swap"));
}

namespace {

// The first line of the file at `path`; nothing, with errno, when it
// cannot be opened or read.
std::optional<SecretBytes> ReadFileFirstLine(const QByteArray& path)
{
    int fd = -1;
    do
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR && !StopSignalCame());
    if (fd < 0)
        return std::nullopt;
    std::optional<SecretBytes> bytes = ReadFirstLine(fd);
    const int readError = errno;
    ::close(fd);
    errno = readError;
    return bytes;
}

// One "\n" or "\r\n" at the end comes off.
void DropLineEnd(SecretBytes& bytes)
{
    std::size_t length = bytes.Size();
    if (length >= 2 && bytes.Data()[length - 2] == '\r' && bytes.Data()[length - 1] == '\n')
        length -= 2;
    else if (length >= 1 && bytes.Data()[length - 1] == '\n')
        length -= 1;
    bytes.Resize(length);
}

}  // namespace

std::optional<SecretBytes> ReadPassword(PasswordSource source, const QByteArray& passwordFile, FileFormat rule,
                                        PasswordUse use, bool confirm, const QString& program, const QString& what)
{
    CatchStopSignals();
    QString from = QStringLiteral("the password");
    std::optional<SecretBytes> bytes;
    bool gaveUp = false;
    switch (source) {
    case PasswordSource::File:
        from = QStringLiteral("the password file %1").arg(ShownPath(passwordFile));
        bytes = ReadFileFirstLine(passwordFile);
        break;
    case PasswordSource::StandardInput:
        from = QStringLiteral("the password from standard input");
        if (::isatty(STDIN_FILENO) == 1) {
            // Typed, not piped: asked as at the terminal, without echo, the
            // prompts on that very terminal.
            const int shown = ::open("/proc/self/fd/0", O_WRONLY | O_CLOEXEC | O_NOCTTY);
            bytes = AskTwice(STDIN_FILENO, shown >= 0 ? shown : STDERR_FILENO, rule, use, confirm, what, program, gaveUp);
            const int readError = errno;
            if (shown >= 0)
                ::close(shown);
            errno = readError;
        } else {
            bytes = ReadFirstLine(STDIN_FILENO);
        }
        break;
    case PasswordSource::Terminal: {
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty < 0) {
            Say(program, QStringLiteral("no terminal to ask for the password; use --password-file or "
                                        "--password-stdin"));
            return std::nullopt;
        }
        bytes = AskTwice(tty, tty, rule, use, confirm, what, program, gaveUp);
        const int readError = errno;
        ::close(tty);
        errno = readError;
        break;
    }
    }
    if (gaveUp)
        return std::nullopt;
    if (!bytes) {
        if (StopSignalCame())
            Say(program, QStringLiteral("cancelled; nothing was changed"));
        else
            Say(program, QStringLiteral("cannot read %1: %2").arg(from, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    // The line end goes; what is left must keep the rule.
    DropLineEnd(*bytes);
    QString problem;
    if (!PasswordFromUtf8(rule, bytes->Bytes(), problem, use)) {
        Say(program, problem);
        return std::nullopt;
    }
    SayIfSecretsUnlocked(program);
    return bytes;
}

}  // namespace coffrix
