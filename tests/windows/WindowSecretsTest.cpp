// What the windows leave in memory: after a job run through them, no copy
// of the password or of the key table it made is left to a dump.
#include "tests/windows/WindowTestBase.h"
#include "tests/MemoryScan.h"
#include "cipher/KeyTable.h"
#include "cipher/Secret.h"

#include <QCheckBox>
#include <QFile>
#include <QTimer>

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
