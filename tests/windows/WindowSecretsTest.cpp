// What the windows leave in memory: after a job run through them, no copy
// of the password, of the keys made from it or of the files' bytes is left
// to a dump, and the memory the jobs took goes back to the system.
#include "tests/windows/WindowTestBase.h"
#include "tests/MemoryScan.h"
#include "cipher/KeyTable.h"
#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"
#include "jobs/WipedBytes.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <map>
#include <random>

using namespace coffrix;
using namespace coffrix::test;

TEST_F(MainWindowJobs, NoDumpHoldsThePasswordOrTheKeyTableAfterAJob)
{
    static constexpr auto kMasked = Masked("Grebe-lantern 42 in the box");
    std::vector<Needle> needles = TextNeedles("the password", kMasked);
    {
        Secret<PasswordKeys> keys;
        Random keyRandom;
        BuildKeyTable(*keys, keyRandom, Unmasked(kMasked).Bytes());
        for (const std::size_t at : {1, 500})
            needles.push_back(MaskedNeedle("KeyTable[" + std::to_string(at) + "..]",
                                           std::span<const std::uint8_t>(keys->KeyTable).subspan(at, 32)));
    }
    const QByteArray text = PseudoText(300'000, 23);
    const auto answerTwice = [&] {
        QTimer::singleShot(2, [&] {
            WhenModalOpens([&](QWidget* dialog) { TypeMasked(dialog, kMasked); });
            TypeMasked(QApplication::activeModalWidget(), kMasked);
        });
    };
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "strong");
        folder.Write("diary.txt", text);
        ChooseEncrypt();
        Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(classic);
        desktop.answers = {folder.Path("diary.txt")};
        desktop.replies = {classic};  // a classic password is confirmed only after a question
        answerTwice();
        ClickOk();
        ASSERT_EQ(folder.Entries(), QStringList{"diary.txt.vlt"});
        EXPECT_TRUE(desktop.messages.empty());
        const QStringList afterEncrypting = FindInDump(needles);
        EXPECT_TRUE(afterEncrypting.isEmpty()) << afterEncrypting.join("; ").toStdString();

        ChooseDecrypt();
        desktop.answers = {folder.Path("diary.txt.vlt")};
        WhenModalOpens([&](QWidget* dialog) { TypeMasked(dialog, kMasked); });
        ClickOk();
        ASSERT_EQ(folder.Entries(), QStringList{"diary.txt"});
        EXPECT_TRUE(folder.Read("diary.txt") == text);
        const QStringList afterDecrypting = FindInDump(needles);
        EXPECT_TRUE(afterDecrypting.isEmpty()) << afterDecrypting.join("; ").toStdString();
        QFile::remove(folder.Path("diary.txt"));
    }
}

namespace {

// Writes `size` bytes of noise, a piece at a time so that the test holds
// no copy of the file, and returns its SHA-256 and three stretches of it
// for the search.
QByteArray WriteNoise(const QString& path, qsizetype size, unsigned seed, std::vector<Needle>& needles)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::mt19937 gen(seed);
    // Wiped when freed, as the jobs' own buffers are: the search is for
    // what the jobs leave.
    Bytes piece(1 << 20);
    for (qsizetype at = 0; at < size; at += static_cast<qsizetype>(piece.size())) {
        for (std::uint8_t& b : piece)
            b = static_cast<std::uint8_t>(gen());
        for (const qsizetype mark : {qsizetype{4096}, size / 2, size - 4096})
            if (mark >= at && mark < at + static_cast<qsizetype>(piece.size()))
                needles.push_back(MaskedNeedle(QFileInfo(path).fileName().toStdString() + "'s bytes",
                                               std::span(piece).subspan(static_cast<std::size_t>(mark - at), 32)));
        const auto view = QByteArrayView(reinterpret_cast<const char*>(piece.data()), static_cast<qsizetype>(piece.size()));
        hash.addData(view);
        file.write(view.data(), view.size());
    }
    return hash.result();
}

QByteArray Sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// The resident memory of this process, in MiB.
long ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

}  // namespace

TEST_F(MainWindowJobs, AfterABatchOfBothFormatsNothingIsLeftAndMemoryGoesBack)
{
    static constexpr auto kMasked = Masked("Heron-lantern 42 in a batch");
    std::vector<Needle> needles = TextNeedles("the password", kMasked);
    {
        Secret<PasswordKeys> keys;
        Random keyRandom;
        BuildKeyTable(*keys, keyRandom, Unmasked(kMasked).Bytes());
        for (const std::size_t at : {1, 500})
            needles.push_back(MaskedNeedle("KeyTable[" + std::to_string(at) + "..]",
                                           std::span<const std::uint8_t>(keys->KeyTable).subspan(at, 32)));
    }
    constexpr qsizetype kSize = 24 << 20;
    std::map<QString, QByteArray> sums;
    for (const unsigned seed : {1u, 2u, 3u}) {
        const QString name = QStringLiteral("noise%1.bin").arg(seed);
        sums[name] = WriteNoise(folder.Path(name), kSize, seed, needles);
    }
    const auto answerTwice = [&] {
        QTimer::singleShot(2, [&] {
            WhenModalOpens([&](QWidget* dialog) { TypeMasked(dialog, kMasked); });
            TypeMasked(QApplication::activeModalWidget(), kMasked);
        });
    };
    [[maybe_unused]] const long before = ResidentMiB();
    ChooseEncrypt();
    desktop.answers = {folder.Path("noise1.bin") + "\n" + folder.Path("noise2.bin")};
    answerTwice();
    ClickOk();
    Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(true);
    desktop.answers = {folder.Path("noise3.bin")};
    desktop.replies = {true};  // the classic format's risk
    answerTwice();
    ClickOk();
    Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(false);
    ASSERT_EQ(folder.Entries(), (QStringList{"noise1.bin.vlt", "noise2.bin.vlt", "noise3.bin.vlt"}));

    // The strong files' keys, and their master keys by their headers.
    MasterKeyScan masters;
    for (const char* name : {"noise1.bin.vlt", "noise2.bin.vlt"}) {
        QFile file(folder.Path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray start = file.read(static_cast<qint64>(kStrongHeaderSize));
        const std::span<const std::uint8_t> header(reinterpret_cast<const std::uint8_t*>(start.constData()),
                                                   static_cast<std::size_t>(start.size()));
        masters.AddHeader(header);
        StrongHeader fields;
        ASSERT_EQ(ReadStrongHeader(header, fields), StrongRead::Strong);
        Secret<StrongKeys> keys;
        ASSERT_TRUE(DeriveStrongKeys(Unmasked(kMasked).Bytes(), fields, *keys));
        needles.push_back(MaskedNeedle(std::string(name) + "'s header key", keys->header));
        needles.push_back(MaskedNeedle(std::string(name) + "'s payload key", keys->payload));
    }

    // One batch of both formats, with one password.
    ChooseDecrypt();
    desktop.answers = {folder.Path("noise1.bin.vlt") + "\n" + folder.Path("noise2.bin.vlt") + "\n"
                       + folder.Path("noise3.bin.vlt")};
    desktop.replies = {true, true};  // should the windows ask before a batch of both formats
    WhenModalOpens([&](QWidget* dialog) { TypeMasked(dialog, kMasked); });
    ClickOk();
    ASSERT_EQ(folder.Entries(), (QStringList{"noise1.bin", "noise2.bin", "noise3.bin"}));
    EXPECT_TRUE(desktop.messages.empty());

    // What the jobs took goes back.
#if !defined(COFFRIX_ASAN)  // which keeps freed memory aside, to catch its use
    const long after = ResidentMiB();
    EXPECT_LT(after, 64) << "resident: " << before << " MiB before the jobs, " << after << " after";
#endif
    const QStringList found = FindInDump(needles, masters);
    EXPECT_TRUE(found.isEmpty()) << found.join("; ").toStdString();
    for (const auto& [name, sum] : sums)
        EXPECT_TRUE(Sha256Of(folder.Path(name)) == sum) << name.toStdString() << " came back whole";
}
