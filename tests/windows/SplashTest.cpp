// The splash window: a key that types a character goes on, nothing else;
// started with files, Coffrix does without it.
#include "tests/windows/WindowTestBase.h"
#include "ui/StartUp.h"
#include "ui/frmSplash.h"

#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace coffrix;
using namespace coffrix::test;

TEST(Splash, OnlyAKeyThatYieldsACharacterContinues)
{
    frmSplash splash;
    splash.show();
    // The spy counts each emission of continued.
    QSignalSpy continued(&splash, &frmSplash::continued);

    QTest::mouseClick(&splash, Qt::LeftButton);
    QTest::keyClick(&splash, Qt::Key_Shift);
    QTest::keyClick(&splash, Qt::Key_Left);
    QTest::keyClick(&splash, Qt::Key_F5);
    // Clicks and keys that carry no text must leave the count at zero.
    EXPECT_EQ(continued.count(), 0) << "clicks, Shift, arrows and function keys do nothing";

    // The key events are built by hand so that each one carries text; Space and Return ("\r")
    // count as characters just like a letter or a digit.
    for (const auto& [key, text] : {std::pair{Qt::Key_A, "a"}, {Qt::Key_7, "7"}, {Qt::Key_Space, " "},
                                    {Qt::Key_Return, "\r"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(&splash, &press);
    }
    // Four, one for each key that yields a character.
    EXPECT_EQ(continued.count(), 4);
}

TEST_F(WindowTest, StartedAloneCoffrixWaitsOnItsSplash)
{
    StartUp start(random, desktop, {});
    ASSERT_NE(start.Splash(), nullptr);
    EXPECT_TRUE(start.Splash()->isVisible());
    // The wait lets queued events run, so a null Main() shows that the window really waits for a
    // key.
    QTest::qWait(20);
    EXPECT_EQ(start.Main(), nullptr) << "the main window waits for a key";
    QTest::keyClick(start.Splash(), Qt::Key_A);
    ASSERT_NE(start.Main(), nullptr);
    EXPECT_TRUE(start.Main()->isVisible());
    EXPECT_FALSE(start.Splash()->isVisible());
}

TEST_F(WindowTest, StartedWithFilesCoffrixGoesStraightToTheirJobs)
{
    folder.Write("report.txt", "Quarterly figures");
    bool asked = false, splashShown = true;
    // The callback reaches start through this pointer, because start is declared only after
    // AnswerPasswords has scheduled the callback.
    StartUp* running = nullptr;
    // Cancel at the password: the job is abandoned and the main window shows.
    AnswerPasswords({""}, [&](QWidget*) {
        asked = true;
        splashShown = running->Splash() && running->Splash()->isVisible();
    });
    StartUp start(random, desktop, {JobMode::Encrypt, {QFile::encodeName(folder.Path("report.txt"))}});
    running = &start;
    // qWaitFor keeps processing events until the main window shows, giving up after 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return start.Main() && start.Main()->isVisible(); }, 10'000));
    EXPECT_TRUE(asked) << "the file's password was asked for at once";
    EXPECT_FALSE(splashShown) << "no splash before the job";
    EXPECT_EQ(start.Splash(), nullptr);
    // The cancelled job leaves report.txt as it was, with no container made.
    EXPECT_EQ(folder.Entries(), QStringList{"report.txt"});
}
