/*
 * Shared helpers for the window tests. FakeDesktop records each title, message, question and
 * notice the windows send it, and answers file choices and yes/no questions from queues the tests
 * fill, falling back to an empty choice and No. Timer-driven helpers act on dialogs once they
 * open: AnswerPasswords retries every 2 ms, typing queued entries into each password dialog, and
 * PressEscapeOnTheProgressWindow retries every 5 ms. MainWindowJobs gives each test a shown main
 * window running jobs on two threads. main runs everything offscreen, with settings kept in a
 * temporary folder, under a watchdog that fails and closes any other modal left open for 10 s.
 */
#include "tests/windows/WindowTestBase.h"

#include "tests/MemoryScan.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace coffrix::test {

QStringList FakeDesktop::OpenFiles(QWidget*, const QString& title, FileKind kind, const QString& folder)
{
    titles << title;
    kinds.push_back(kind);
    folders << folder;
    // Blank lines are skipped, so a trailing newline adds no empty path. Once the answers run out,
    // an empty list is returned.
    return answers.isEmpty() ? QStringList() : answers.takeFirst().split('\n', Qt::SkipEmptyParts);
}

void FakeDesktop::ShowMessage(QWidget*, const QString& title, const QString& text, Tone, const QString& details)
{
    messages.push_back({title, text, details});
}

bool FakeDesktop::Ask(QWidget*, const QString& title, const QString& text)
{
    questions.push_back({title, text, {}});
    // With no reply queued the answer is false, so an unexpected question is answered No.
    return replies.isEmpty() ? false : replies.takeFirst();
}

void FakeDesktop::Notify(const QString& title, const QString& body)
{
    notices.push_back({title, body, {}});
}

// The answer runs at the next turn of the event loop; scheduled before a click that opens a modal,
// that turn falls inside the modal's exec. A failed ASSERT leaves only the lambda.
void WhenModalOpens(std::function<void(QWidget*)> answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "no modal window opened";
        answer(modal);
    });
}

void TypePassword(QWidget* dialog, const QString& password, bool confirm)
{
    auto* text = Child<QLineEdit>(dialog, "Text1");
    // selectAll makes the typed text replace whatever the box already holds.
    text->selectAll();
    QTest::keyClicks(text, password);
    QTest::mouseClick(Child<QPushButton>(dialog, confirm ? "CmdOk" : "CmdCancel"), Qt::LeftButton);
}

// Each call schedules one 2 ms check. If no password dialog is visible, nothing is used up and the
// same list is scheduled again. With {kPassword, kPassword}, the first dialog takes one entry, the
// second takes the other, and the checks stop once the list is empty.
void AnswerPasswords(QStringList entries, std::function<void(QWidget*)> onEach)
{
    QTimer::singleShot(2, [entries, onEach]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->objectName() == "Validation") {
            if (onEach)
                onEach(modal);
            // An empty entry still uses up its place, then cancels the dialog.
            const QString next = entries.takeFirst();
            TypePassword(modal, next, !next.isEmpty());
        }
        if (!entries.isEmpty())
            AnswerPasswords(entries, onEach);
    });
}

// Each UTF-16 unit goes as a press and a release with Key_unknown, so a character no key code
// names still arrives as text; a character outside the BMP is sent as two pairs.
void TypeUnicode(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Each byte is unmasked with kNeedleMask just as it is typed, so the plain password never exists
// as a whole in the test's own memory; Ok is then clicked.
void TypeMasked(QWidget* dialog, std::span<const std::uint8_t> masked)
{
    auto* box = Child<QLineEdit>(dialog, "Text1");
    for (const std::uint8_t b : masked)
        QTest::keyClick(box, static_cast<char>(b ^ kNeedleMask));
    QTest::mouseClick(Child<QPushButton>(dialog, "CmdOk"), Qt::LeftButton);
}

// The caller keeps the returned object. While it lives, each FocusIn on the widget writes its
// reason through the pointer, which must stay valid for as long.
std::unique_ptr<QObject> WatchFocusIn(QWidget* widget, Qt::FocusReason* reason)
{
    struct Watch : QObject {
        Qt::FocusReason* reason = nullptr;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::FocusIn)
                *reason = static_cast<QFocusEvent*>(event)->reason();
            return false;
        }
    };
    auto watch = std::make_unique<Watch>();
    watch->reason = reason;
    widget->installEventFilter(watch.get());
    return watch;
}

bool ShowsFocusFrame(QWidget* widget)
{
    QStyleOption option;
    option.initFrom(widget);
    // initFrom sets HasFocus from the widget's focus and KeyboardFocusChange from its window's
    // attribute; a frame is drawn only when both are set.
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

void ExpectLayout(QWidget* window, QSize inner, const QString& title, std::initializer_list<Place> places)
{
    EXPECT_EQ(window->size(), inner) << window->objectName().toStdString();
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint) << "no close button";
    for (const Place& p : places) {
        auto* child = Child<QWidget>(window, p.name);
        // A name with no matching child has no geometry to compare and is passed over.
        if (child) {
            EXPECT_EQ(child->geometry(), p.rect) << window->objectName().toStdString() << "." << p.name;
        }
    }
}

// Escape goes to the first visible top-level window named DelayForm. Until one shows, the call
// retries every 5 ms.
void PressEscapeOnTheProgressWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "DelayForm" && window->isVisible()) {
            QTest::keyClick(window, Qt::Key_Escape);
            return;
        }
    QTimer::singleShot(5, &PressEscapeOnTheProgressWindow);
}

CaptionsSeen::CaptionsSeen()
{
    qApp->installEventFilter(this);
}

CaptionsSeen::~CaptionsSeen()
{
    qApp->removeEventFilter(this);
}

// Only DelayForm widgets are followed. A Show event, or a title change while shown, records the
// title unless it repeats the last one, together with StageLine's accessible name, marked busy
// when PB1's maximum of 0 makes it a busy indicator. Returning false lets the window still receive
// the event.
bool CaptionsSeen::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || watched->objectName() != "DelayForm")
        return false;
    auto* window = static_cast<QWidget*>(watched);
    const bool shown = event->type() == QEvent::Show
        || (event->type() == QEvent::WindowTitleChange && window->isVisible());
    if (shown && (captions.isEmpty() || captions.last() != window->windowTitle())) {
        captions << window->windowTitle();
        const bool busy = window->findChild<QProgressBar*>("PB1")->maximum() == 0;
        lines << window->findChild<QLabel*>("StageLine")->accessibleName() + (busy ? " [busy]" : "");
    }
    return false;
}

void MainWindowJobs::SetUp()
{
    main = std::make_unique<OpenScrn>(random, desktop);
    // Each test's main window runs its jobs with the TwoThreads options.
    main->SetJobOptions(TwoThreads());
    main->show();
}

void MainWindowJobs::ClickOk()
{
    QTest::mouseClick(Child<QPushButton>(main.get(), "CmdOK"), Qt::LeftButton);
}

// Option2 is the radio button for decrypting.
void MainWindowJobs::ChooseDecrypt()
{
    Child<QRadioButton>(main.get(), "Option2")->setChecked(true);
}

void MainWindowJobs::ChooseEncrypt()
{
    Child<QRadioButton>(main.get(), "Encryption")->setChecked(true);
}

void MainWindowJobs::ExpectOkFramed()
{
    auto* ok = Child<QPushButton>(main.get(), "CmdOK");
    EXPECT_EQ(main->focusWidget(), ok);
    EXPECT_TRUE(main->testAttribute(Qt::WA_KeyboardFocusChange));
    // Activating the window is the window manager's part.
    QApplication::setActiveWindow(main.get());
    EXPECT_TRUE(ShowsFocusFrame(ok));
}

namespace {

// Every modal window a test opens is answered by the test within moments.
// One that stays open longer is unexpected -- a question the windows were
// not meant to ask -- and would leave its exec() waiting for ever: it
// fails the test that is running and is closed, so that the run goes on.
class ModalWatchdog : public QObject {
public:
    ModalWatchdog()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalWatchdog::Look);
        // The watchdog checks for an open modal every 250 ms.
        timer_.start(250);
    }

private:
    static constexpr qint64 kLongestAnswer = 10'000;

    // The first check that sees a modal only starts the clock. Later checks fail the test once
    // 10,000 ms have passed, then reject a QDialog so its exec returns, or close any other widget.
    // Clearing seen_ restarts the count for the next one, and as a QPointer it turns null rather
    // than dangling if the modal is deleted.
    void Look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // The progress window is modal too, and goes when its job ends.
        if (!modal || modal->objectName() == "DelayForm") {
            seen_ = nullptr;
            return;
        }
        if (modal != seen_) {
            seen_ = modal;
            since_.start();
            return;
        }
        if (since_.elapsed() < kLongestAnswer)
            return;
        ADD_FAILURE() << "a modal window no test answered stayed open: " << modal->objectName().toStdString()
                      << " \"" << modal->windowTitle().toStdString() << "\"";
        seen_ = nullptr;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer_;
    QPointer<QWidget> seen_;
    QElapsedTimer since_;
};

}  // namespace

}  // namespace coffrix::test

int main(int argc, char** argv)
{
    // An offscreen platform is used unless one was already chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings the windows might write land here, where a test can look.
    QTemporaryDir settings;
    // XDG_CONFIG_HOME is set before the QApplication is built, so any settings the windows write
    // go into the temporary folder, which is removed when main returns.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The watchdog is built after the QApplication, because its timer runs on the application's
    // event loop during RUN_ALL_TESTS.
    coffrix::test::ModalWatchdog watchdog;
    return RUN_ALL_TESTS();
}
