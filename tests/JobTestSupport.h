// Fixtures shared by the job tests: a scratch folder, keyed cipher states,
// reproducible contents, and .vlt files built around any compressed stream.
#pragma once

#include "cipher/BlockTransform.h"
#include "cipher/CipherState.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "jobs/FileJobs.h"
#include "ui/JobText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>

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

inline std::unique_ptr<CipherState> Keyed(const ByteText& password = kPassword, double seed1 = kSeed1,
                                          double seed2 = kSeed2)
{
    auto state = std::make_unique<CipherState>();
    Random random;
    BuildKeyTable(*state, random, password);
    state->Seed1 = seed1;
    state->Seed2 = seed2;
    return state;
}

inline JobOptions TwoThreads()
{
    JobOptions options;
    options.threads = 2;
    return options;
}

// The jobs take a path as the system's bytes.
inline QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

inline JobOutcome Encrypt(const QString& path, const JobOptions& options = TwoThreads(),
                          const ProgressFn& progress = {})
{
    auto state = Keyed();
    Random random;
    return EncryptFile(Native(path), *state, random, progress, options);
}

inline JobOutcome Decrypt(const QString& path, const ByteText& password = kPassword,
                          const JobOptions& options = TwoThreads(), const ProgressFn& progress = {})
{
    auto state = Keyed(password, 0, 0);
    Random random;
    return DecryptFile(Native(path), *state, random, progress, options);
}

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
    auto state = Keyed(password, seed1, seed2);
    Random random;
    EXPECT_TRUE(SealHeader(*state));
    BuildMaskTable(*state, random);
    SeedPayload(*state, random);
    QByteArray out(state->HeaderText.data(), kHeaderSize);
    const qsizetype full = compressed.size() / kBlockSize;
    for (qsizetype i = 0; i <= full; ++i) {
        const qsizetype start = i * kBlockSize;
        const qsizetype length = i < full ? kBlockSize : compressed.size() - start;
        std::vector<std::uint8_t> block(compressed.begin() + start, compressed.begin() + start + length);
        EncryptBlock(*state, random, block);
        out.append(reinterpret_cast<const char*>(block.data()), length);
    }
    return out;
}

}  // namespace coffrix::test
