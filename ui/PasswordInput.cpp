#include "ui/PasswordInput.h"

#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/StopSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace coffrix {
namespace {

// Longest password input read: anything longer is refused by the rule anyway.
constexpr qsizetype kPasswordInputLimit = 4096;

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
        if (n < 0 && errno == EINTR && !StopSignalCame())
            continue;
        if (n != 1 || c == '\n' || line.size() > kPasswordInputLimit)
            break;
        line.append(c);
    }
    const int readError = errno;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (n < 0) {
        if (StopSignalCame())  // the line typed so far had no echo, and no line end
            (void)!::write(tty, "\n", 1);
        errno = readError;
        return std::nullopt;
    }
    return line;
}

}  // namespace

void Say(const QString& program, const QString& line)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(line));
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
        while (fd < 0 && errno == EINTR && !StopSignalCame());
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
        if (StopSignalCame())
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

}  // namespace coffrix
