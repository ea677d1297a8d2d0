// The splash window: a key that types a character goes on, nothing else.
#include "tests/windows/WindowTestBase.h"
#include "ui/frmSplash.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace coffrix;
using namespace coffrix::test;

TEST(Splash, OnlyAKeyThatYieldsACharacterContinues)
{
    frmSplash splash;
    splash.show();
    QSignalSpy continued(&splash, &frmSplash::continued);

    QTest::mouseClick(&splash, Qt::LeftButton);
    QTest::keyClick(&splash, Qt::Key_Shift);
    QTest::keyClick(&splash, Qt::Key_Left);
    QTest::keyClick(&splash, Qt::Key_F5);
    EXPECT_EQ(continued.count(), 0) << "clicks, Shift, arrows and function keys do nothing";

    for (const auto& [key, text] : {std::pair{Qt::Key_A, "a"}, {Qt::Key_7, "7"}, {Qt::Key_Space, " "},
                                    {Qt::Key_Return, "\r"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(&splash, &press);
    }
    EXPECT_EQ(continued.count(), 4);
}
