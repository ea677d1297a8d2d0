// Fixtures shared by the job tests: a scratch folder, the keyed cipher,
// reproducible contents, and .vlt files built around any compressed stream.
#pragma once

#include "jobs/FileJobs.h"
#include "tests/KeyedCipher.h"
#include "ui/JobText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <random>
#include <string_view>

// Readable failure messages for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& s : list)
        *os << ' ' << '"' << s.toStdString() << '"';
    *os << " }";
}
QT_END_NAMESPACE

namespace coffrix::test {

inline constexpr char kPassword[] = "a tested password";

inline std::span<const std::uint8_t> Span(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}
inline constexpr double kSeed1 = 123456789012345.0;
inline constexpr double kSeed2 = 987654321012345.0;

class Folder {
public:
    Folder() { EXPECT_TRUE(dir_.isValid()); }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    void Write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray Read(const QString& name) const
    {
        QFile file(Path(name));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<missing>");
        return file.readAll();
    }

    // Every entry, hidden ones included, sorted.
    QStringList Entries() const
    {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

private:
    QTemporaryDir dir_;
};


// Argon2id at its least: the tests derive keys by the hundred.
inline constexpr StrongCost kQuickCost{1, std::uint64_t{8} << 20};

inline JobOptions TwoThreads()
{
    JobOptions options;
    options.threads = 2;
    options.cost = kQuickCost;
    return options;
}

// Bytes that are no secret, in the guarded memory a password lives in.
inline SecretBytes SecretFrom(std::string_view text)
{
    SecretBytes bytes(text.size());
    bytes.Resize(text.size());
    std::copy(text.begin(), text.end(), bytes.Data());
    return bytes;
}

// A password for one job of `format`, from its rule's bytes.
inline JobPassword PasswordFor(FileFormat format, std::string_view password)
{
    Random random;
    return JobPassword::For(format, SecretFrom(password), random);
}

// The jobs take a path as the system's bytes.
inline QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Encrypts with kPassword, in `format` (classic files with kSeed1, kSeed2).
inline JobOutcome Encrypt(const QString& path, const JobOptions& options = TwoThreads(),
                          const ProgressFn& progress = {}, FileFormat format = FileFormat::Strong)
{
    JobPassword password = PasswordFor(format, kPassword);
    Random random;
    JobOptions writing = options;
    writing.format = format;
    return EncryptFile(Native(path), password, JobSeeds{kSeed1, kSeed2}, random, progress, writing);
}

// The format a .vlt's first bytes give (strong for a missing file).
inline FileFormat FormatOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileFormat::Strong;
    const QByteArray start = file.read(static_cast<qint64>(kStrongHeaderSize));
    StrongHeader header;
    return ReadStrongHeader({reinterpret_cast<const std::uint8_t*>(start.constData()),
                             static_cast<std::size_t>(start.size())},
                            header)
            == StrongRead::NotStrong
        ? FileFormat::Classic
        : FileFormat::Strong;
}

// Decrypts with `password` (its rule's bytes) in the file's own format.
inline JobOutcome Decrypt(const QString& path, std::string_view password = kPassword,
                          const JobOptions& options = TwoThreads(), const ProgressFn& progress = {})
{
    JobPassword keys = PasswordFor(FormatOf(path), password);
    Random random;
    return DecryptFile(Native(path), keys, random, progress, options);
}

// Makes a folder read-only for as long as it lives: by its mode, and for
// root, whom modes do not stop, by the immutable attribute.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(path)
    {
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                         | QFileDevice::ExeUser);
        locked_ = ::geteuid() != 0 || SetImmutable(true);
    }
    ~ReadOnlyFolder()
    {
        if (::geteuid() == 0)
            SetImmutable(false);
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool Locked() const { return locked_; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    QString path_;
    bool locked_ = false;
};

// What an outcome says, for failure messages.
inline std::string Said(const JobOutcome& outcome)
{
    return OutcomeMessage(outcome).toStdString();
}

inline QByteArray RandomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto& b : bytes)
        b = static_cast<char>(gen() & 0xff);
    return bytes;
}

// Word salad: compresses about 3:1 at level 6, like ordinary text.
inline QByteArray PseudoText(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    static const char* words[] = {"cipher ", "block ", "file ", "the ", "password ", "of ", "and ",
                                  "coffrix ", "mask ", "table ", "seed ", "header\n", "a ", "job "};
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[gen() % std::size(words)];
        if (gen() % 5 == 0)
            text += QByteArray::number(static_cast<int>(gen() % 100000));
    }
    text.truncate(size);
    return text;
}

// A .vlt holding `compressed` as its payload, sealed and encrypted exactly
// as the format says, whatever the compressed bytes are.
inline QByteArray MakeVlt(const QByteArray& compressed, const ByteText& password = kPassword,
                          double seed1 = kSeed1, double seed2 = kSeed2)
{
    const QByteArray vlt = SealedVlt(compressed, password, seed1, seed2);
    EXPECT_FALSE(vlt.isEmpty()) << "sealable seeds";
    return vlt;
}

}  // namespace coffrix::test
