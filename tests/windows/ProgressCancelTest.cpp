// The progress window's Cancel: a stray Enter, typed on after the password
// dialog, never stops a job.
#include "tests/windows/WindowTestBase.h"
#include "ui/DelayForm.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace coffrix;
using namespace coffrix::test;

TEST(ProgressWindow, EnterNeverCancelsButSpaceOnCancelAndEscDo)
{
    const struct {
        Qt::Key key;
        bool cancels;
        const char* why;
    } cases[] = {
        {Qt::Key_Return, false, "Enter is no way to cancel, even with Cancel focused"},
        {Qt::Key_Enter, false, "nor is the keypad's Enter"},
        {Qt::Key_Space, true, "Space presses the focused Cancel"},
        {Qt::Key_Escape, true, "Esc cancels"},
    };
    for (const auto& c : cases) {
        DelayForm delay;
        delay.show();
        auto* cancel = Child<QPushButton>(&delay, "CmdCancel");
        cancel->setFocus();
        EXPECT_FALSE(cancel->isDefault() || cancel->autoDefault()) << "Cancel is no default button";
        QSignalSpy cancelled(&delay, &DelayForm::cancelRequested);
        // Keys go to the focused control; what it leaves goes on to the window.
        QTest::keyClick(cancel, c.key);
        EXPECT_EQ(cancelled.count(), c.cancels ? 1 : 0) << c.why;
    }

    DelayForm delay;
    delay.show();
    QSignalSpy cancelled(&delay, &DelayForm::cancelRequested);
    QTest::mouseClick(Child<QPushButton>(&delay, "CmdCancel"), Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1) << "a click cancels";
}
