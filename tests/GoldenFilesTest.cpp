// Encrypted files written by an independent implementation of the format
// (data/vlt/MANIFEST): each must decrypt to the recorded bytes, with the
// recorded modification time where the row gives one, or fail with the
// recorded outcome and stay as it was.
#include "jobs/FileJobs.h"
#include "tests/JobTestSupport.h"
#include "ui/PasswordRule.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// The fifth column: SECONDS.NNNNNNNNN is the time the file carries and the
// restored file must have to the nanosecond; "-" says the file sets none,
// so the restored file keeps the time it was written, no earlier than the
// start of the job.
void ExpectModificationTime(const QString& path, const QString& expected, const timespec& jobStart)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    if (expected == QLatin1String("-")) {
        EXPECT_GE(st.st_mtim.tv_sec, jobStart.tv_sec - 1) << "no time may be applied";
        return;
    }
    const QStringList fields = expected.split('.');
    ASSERT_EQ(fields.size(), 2) << expected.toStdString();
    ASSERT_EQ(fields[1].size(), 9) << expected.toStdString();
    bool secondsOk = false;
    bool nanosOk = false;
    const qlonglong seconds = fields[0].toLongLong(&secondsOk);
    const qlonglong nanos = fields[1].toLongLong(&nanosOk);
    ASSERT_TRUE(secondsOk && nanosOk) << expected.toStdString();
    EXPECT_EQ(static_cast<qlonglong>(st.st_mtim.tv_sec), seconds) << "modification time, seconds";
    EXPECT_EQ(static_cast<qlonglong>(st.st_mtim.tv_nsec), nanos) << "modification time, nanoseconds";
}

}  // namespace

TEST(GoldenFiles, DecryptToTheRecordedBytesOrFailAsRecorded)
{
    const QString dir = QStringLiteral(COFFRIX_TEST_DATA "/vlt/");
    QFile manifest(dir + "MANIFEST");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int rows = 0;
    for (const QByteArray& raw : manifest.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList cols = line.split(QStringLiteral(" | "));
        ASSERT_TRUE(cols.size() == 4 || cols.size() == 5) << line.toStdString();
        const QString& name = cols[0];
        const QString& expected = cols[2];
        SCOPED_TRACE((name + " with '" + cols[1] + "'").toStdString());
        ++rows;
        Random random;

        Folder folder;
        QFile source(dir + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray vlt = source.readAll();
        folder.Write(name, vlt);

        // The password as the file's format takes it: Latin-1 bytes for a
        // classic file, NFC in UTF-8 for a strong one (the row may hold
        // another form of the same text).
        const FileFormat format = FormatOf(folder.Path(name));
        QString problem;
        const std::u32string typed = cols[1].toStdU32String();
        std::optional<SecretBytes> bytes = PasswordBytes(format, typed, problem);
        ASSERT_TRUE(bytes || expected != QLatin1String("success")) << problem.toStdString();
        JobPassword password = bytes ? JobPassword::For(format, std::move(*bytes), random)
                                     : PasswordFor(format, "not the password");
        timespec jobStart {};
        ::clock_gettime(CLOCK_REALTIME, &jobStart);
        const JobOutcome outcome = DecryptFile(Native(folder.Path(name)), password, random);
        const QString restored = name.left(name.size() - 4);
        if (expected == QLatin1String("success")) {
            ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{restored});
            EXPECT_EQ(QCryptographicHash::hash(folder.Read(restored), QCryptographicHash::Sha256).toHex(),
                      cols[3].toLatin1());
            if (cols.size() == 5)
                ExpectModificationTime(folder.Path(restored), cols[4], jobStart);
        } else {
            const JobStatus status = expected == QLatin1String("damaged")    ? JobStatus::Damaged
                : expected == QLatin1String("newer-version")                ? JobStatus::NewerVersion
                                                                            : JobStatus::WrongPassword;
            ASSERT_TRUE(expected == QLatin1String("damaged") || expected == QLatin1String("newer-version")
                        || expected == QLatin1String("wrong-password"))
                << expected.toStdString();
            EXPECT_EQ(outcome.status, status) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{name}) << "nothing created";
            EXPECT_TRUE(folder.Read(name) == vlt) << "the .vlt is kept as it was";
        }
    }
    EXPECT_GE(rows, 8);
}

// The strong form of a password is what its keys were made from when it
// was first used: NFC as Qt makes it, a leading U+FEFF dropped, and, for
// the few pairs beyond the Basic Multilingual Plane that compose, what Qt
// makes of them (the character after them left apart).
TEST(Passwords, AStrongPasswordGivesTheBytesItsKeysWereAlwaysMadeFrom)
{
    struct Case {
        std::u32string typed;
        std::string bytes;
    };
    const Case cases[] = {
        {U"Cre\u0300me bru\u0302le\u0301e", "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"},
        {U"\u1100\u1161\u11A8 \uAC00\u11A8 jamos!", "\xea\xb0\x81 \xea\xb0\x81 jamos!"},
        {U"a\u0302\u0323 a\u0323\u0302 marks!", "\xe1\xba\xad \xe1\xba\xad marks!"},
        {U"\u212B \uF900 singletons", "\xc3\x85 \xe8\xb1\x88 singletons"},
        {U"\uFEFFten chars!", "ten chars!"},
        {U"\U0001112F\uB446 chars 123", "\xf0\x91\x84\xaf\xeb\x91\x86 chars 123"},
        {U"\U00011131\U00011127\uB446 chars", "\xf0\x91\x84\xae\xe1\x84\x83\xe1\x85\xad\xe1\x86\xb9 chars"},
        {U"e\u0301\U0001112F\uB446 chars", "\xc3\xa9\xf0\x91\x84\xaf\xe1\x84\x83\xe1\x85\xad\xe1\x86\xb9 chars"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        QString problem;
        const std::optional<SecretBytes> bytes = PasswordBytes(FileFormat::Strong, c.typed, problem);
        ASSERT_TRUE(bytes) << problem.toStdString();
        EXPECT_EQ(std::string(bytes->Bytes().begin(), bytes->Bytes().end()), c.bytes);
    }
}
