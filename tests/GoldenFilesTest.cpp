// Encrypted files written by an independent implementation of the format
// (data/vlt/MANIFEST): each must decrypt to the recorded bytes, or fail
// with the recorded outcome and stay as it was.
#include "jobs/FileJobs.h"
#include "tests/JobTestSupport.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace coffrix;
using namespace coffrix::test;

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
        ASSERT_EQ(cols.size(), 4) << line.toStdString();
        const QString& name = cols[0];
        const QByteArray password = cols[1].toLatin1();
        const QString& expected = cols[2];
        SCOPED_TRACE((name + " with '" + cols[1] + "'").toStdString());
        ++rows;

        Folder folder;
        QFile source(dir + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray vlt = source.readAll();
        folder.Write(name, vlt);

        auto state = Keyed(ByteText(password.constData(), static_cast<std::size_t>(password.size())), 0, 0);
        Random random;
        const JobOutcome outcome = DecryptFile(Native(folder.Path(name)), *state, random);
        const QString restored = name.left(name.size() - 4);
        if (expected == QLatin1String("success")) {
            ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{restored});
            EXPECT_EQ(QCryptographicHash::hash(folder.Read(restored), QCryptographicHash::Sha256).toHex(),
                      cols[3].toLatin1());
        } else {
            const JobStatus status = expected == QLatin1String("damaged") ? JobStatus::Damaged
                                                                          : JobStatus::WrongPassword;
            EXPECT_EQ(outcome.status, status) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{name}) << "nothing created";
            EXPECT_TRUE(folder.Read(name) == vlt) << "the .vlt is kept as it was";
        }
    }
    EXPECT_GE(rows, 8);
}
