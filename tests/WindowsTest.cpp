// The windows under test: their layout, the password box's rules, and whole
// jobs run from the main window's Ok with the file dialog and the message
// boxes answered by a stand-in desktop.
#include "ui/DelayForm.h"
#include "ui/Help.h"
#include "tests/JobTestSupport.h"
#include "tests/MemoryScan.h"
#include "cipher/KeyTable.h"
#include "ui/OpenScrn.h"
#include "ui/PasswordBox.h"
#include "ui/Validation.h"
#include "ui/WindowKit.h"
#include "ui/frmSplash.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QDragEnterEvent>
#include <QUrl>
#include <QTemporaryDir>
#include <QMimeData>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <iostream>
#include <memory>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Answers the file dialog from a list and records what the windows show.
class FakeDesktop : public Desktop {
public:
    // OpenFiles takes one entry per call and splits it on "\n", skipping empty parts, so one entry
    // can answer a dialog that chooses several files. Once the list is used up, every later call
    // returns an empty list, the same as an entry of "".
    QStringList answers;  // what the file dialog returns, in turn: paths joined by "\n" ("" cancels)
    // Each OpenFiles call appends one title, one kind and one folder, so index 0 is the test's
    // first dialog, index 1 its second, and so on; EncryptThenDecryptAWholeJob reads both.
    QStringList titles, folders;
    std::vector<FileKind> kinds;
    // One record serves three lists: questions leave details empty, and notices put the
    // notification's body in text.
    struct Message {
        QString title, text, details;
    };
    // The Tone argument of ShowMessage is not kept, so tests can check a message's title, text and
    // details but not its tone.
    std::vector<Message> messages;
    std::vector<Message> questions;
    // Ask records the question even when no reply is queued. A test that queues none gets No,
    // which EncryptingAVltIsAskedAboutAndNoIsTheAnswerByDefault relies on.
    QList<bool> replies;  // answers to questions, in turn (none: No)
    std::vector<Message> notices;  // notifications: title and body
    // EndProgram only increments this count and nothing quits, so a test can see that the program
    // would end (wrong password, Exit, closing the main window) and still check the folder
    // afterwards.
    int ended = 0;

    QStringList OpenFiles(QWidget*, const QString& title, FileKind kind, const QString& folder) override
    {
        titles << title;
        kinds.push_back(kind);
        folders << folder;
        // SkipEmptyParts makes "" give an empty list rather than a list holding one empty path.
        return answers.isEmpty() ? QStringList() : answers.takeFirst().split('\n', Qt::SkipEmptyParts);
    }
    void ShowMessage(QWidget*, const QString& title, const QString& text, Tone, const QString& details) override
    {
        messages.push_back({title, text, details});
    }
    bool Ask(QWidget*, const QString& title, const QString& text) override
    {
        questions.push_back({title, text, {}});
        return replies.isEmpty() ? false : replies.takeFirst();
    }
    void EndProgram() override { ++ended; }
    void Notify(const QString& title, const QString& body) override { notices.push_back({title, body, {}}); }
};

// findChild searches all descendants, not only direct children. A missing name fails the current
// test with that name and returns null; ExpectLayout is the only caller that checks for null
// before using the result.
template <class T>
T* Child(QWidget* window, const char* name)
{
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Runs `answer` on the modal window that the next click opens.
void WhenModalOpens(std::function<void(QWidget*)> answer)
{
    // The zero-delay timer runs only when an event loop next turns. The click that follows opens a
    // modal dialog whose exec() runs such a loop while the dialog is up, so the answer finds the
    // dialog showing. Run directly, it would find no modal window yet. The ASSERT inside the
    // lambda only leaves the lambda.
    QTimer::singleShot(0, [answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "no modal window opened";
        answer(modal);
    });
}

// The box's text is selected first, so the typed keys replace whatever the box kept from an
// earlier entry, the way a QLineEdit replaces a selection that is typed over. `confirm` picks Ok
// or Cancel.
void TypePassword(QWidget* dialog, const QString& password, bool confirm = true)
{
    auto* text = Child<QLineEdit>(dialog, "Text1");
    text->selectAll();
    QTest::keyClicks(text, password);
    QTest::mouseClick(Child<QPushButton>(dialog, confirm ? "CmdOk" : "CmdCancel"), Qt::LeftButton);
}

// Answers the password dialog each time it shows, with the entries in
// turn ("" cancels it); `onEach` sees the dialog first.
void AnswerPasswords(QStringList entries, std::function<void(QWidget*)> onEach = {})
{
    // The list is polled every 2 ms. A tick answers at most one dialog, and only when the active
    // modal window is a visible "Validation"; other ticks just re-arm with the list unchanged.
    // Example with {"pw", "pw"}: the first dialog takes "pw" and one entry is left, so the timer
    // re-arms; the confirmation takes the second, the list is empty, and polling stops.
    QTimer::singleShot(2, [entries, onEach]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->objectName() == "Validation") {
            if (onEach)
                onEach(modal);
            // An empty entry reaches TypePassword with confirm false: the box is selected, nothing
            // is typed, and Cancel is clicked.
            const QString next = entries.takeFirst();
            TypePassword(modal, next, !next.isEmpty());
        }
        if (!entries.isEmpty())
            AnswerPasswords(entries, onEach);
    });
}

// Types any characters, including those without a key of their own.
void TypeUnicode(QWidget* widget, const QString& text)
{
    // Each QChar goes as a press and a release with Key_unknown and the character as the event's
    // text, so a QLineEdit takes characters that have no key code, such as € or Ж. Combining
    // accents go as separate events, as a user would type them.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Notes the reason of the focus events WIDGET receives.
QObject* WatchFocusIn(QWidget* widget, Qt::FocusReason* reason)
{
    // The filter always returns false, so the focus event still reaches the widget. Only the
    // reason of the latest FocusIn is kept. The caller owns the returned object;
    // EnterMovesToOkAndASecondEnterConfirms holds it in a unique_ptr.
    struct Watch : QObject {
        Qt::FocusReason* reason;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::FocusIn)
                *reason = static_cast<QFocusEvent*>(event)->reason();
            return false;
        }
    };
    auto* watch = new Watch;
    watch->reason = reason;
    widget->installEventFilter(watch);
    return watch;
}

// What a style looks at to draw a widget's focus frame: the widget has the
// focus and its window has seen a keyboard focus change.
bool ShowsFocusFrame(QWidget* widget)
{
    // initFrom sets State_HasFocus when the widget has focus, and State_KeyboardFocusChange when
    // its window has the WA_KeyboardFocusChange attribute. A widget only has focus while its
    // window is active, which is why ExpectOkFramed activates the main window before asking.
    QStyleOption option;
    option.initFrom(widget);
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

struct Place {
    const char* name;
    QRect rect;
};

// `inner` is the window's own size, without a frame. Fixed size means the minimum equals the
// maximum. Each place is compared with the child's geometry, which Qt gives relative to the
// child's parent widget, not to the window.
void ExpectLayout(QWidget* window, QSize inner, const QString& title, std::initializer_list<Place> places)
{
    EXPECT_EQ(window->size(), inner) << window->objectName().toStdString();
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint) << "no close button";
    for (const Place& p : places) {
        auto* child = Child<QWidget>(window, p.name);
        if (child) {
            EXPECT_EQ(child->geometry(), p.rect) << window->objectName().toStdString() << "." << p.name;
        }
    }
}

}  // namespace

// One window of each kind is built and checked against its designed sizes, captions and starting
// states; nothing is run through a job.
TEST(Windows, PlacesAndCaptionsFromTheLayout)
{
    Random random;
    FakeDesktop desktop;

    OpenScrn main(random, desktop);
    ExpectLayout(&main, {312, 200}, "Coffrix",
                 {{"CmdOK", {120, 144, 81, 25}},
                  {"Encryption", {40, 48, 113, 25}},
                  {"Option2", {40, 80, 121, 17}},
                  {"Frame1", {8, 16, 297, 121}},
                  {"CmdQuit", {216, 144, 81, 25}},
                  {"Command3", {16, 144, 81, 25}},
                  {"Picture1", {184, 8, 97, 105}},
                  {"ClassicFormat", {40, 100, 148, 32}},
                  {"JobNews", {16, 176, 281, 17}}});
    EXPECT_EQ(Child<QPushButton>(&main, "CmdOK")->text(), "Ok");
    EXPECT_EQ(Child<QRadioButton>(&main, "Encryption")->text(), "Encrypt a File");
    EXPECT_TRUE(Child<QRadioButton>(&main, "Encryption")->isChecked());
    EXPECT_EQ(Child<QRadioButton>(&main, "Option2")->text(), "Decrypt a File");
    EXPECT_EQ(Child<QGroupBox>(&main, "Frame1")->title(), "CoffrixOptions");
    EXPECT_EQ(Child<QPushButton>(&main, "CmdQuit")->text(), "Exit");
    EXPECT_EQ(Child<QPushButton>(&main, "Command3")->text(), "Help");
    // Picture1 sits inside Frame1, so its rect {184, 8} in the list above is in frame coordinates:
    // with the frame at (8, 16), the picture's corner is at (192, 24) in the window. The options
    // are direct children, so their rects are window coordinates.
    EXPECT_EQ(Child<QWidget>(&main, "Picture1")->parentWidget()->objectName(), "Frame1") << "only the picture is in the frame";
    EXPECT_EQ(Child<QWidget>(&main, "Encryption")->parentWidget(), &main) << "the options belong to the window";
    // The format check box follows the Encrypt option: checking Option2 disables it and checking
    // Encryption enables it again.
    auto* classic = Child<QCheckBox>(&main, "ClassicFormat");
    EXPECT_FALSE(classic->isChecked()) << "new files are strong unless asked";
    EXPECT_TRUE(classic->isEnabled());
    Child<QRadioButton>(&main, "Option2")->setChecked(true);
    EXPECT_FALSE(classic->isEnabled()) << "the format is for encryption only";
    Child<QRadioButton>(&main, "Encryption")->setChecked(true);
    EXPECT_TRUE(classic->isEnabled());

    frmSplash splash;
    EXPECT_EQ(splash.size(), QSize(246, 208));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Child<QLabel>(&splash, "Label1")->text(), "Press Any Key To Continue ...");
    EXPECT_EQ(Child<QLabel>(&splash, "Label1")->geometry(), QRect(32, 176, 193, 17));
    EXPECT_EQ(Child<QLabel>(&splash, "Picture1")->geometry(), QRect(0, 0, 241, 161));

    Validation validation(random);
    // Prepare sets the label from the format: Classic asks for 10 to 40 characters, Strong for 10
    // to 128.
    validation.Prepare(FileFormat::Classic);
    ExpectLayout(&validation, {312, 107}, "Coffrix Password Validation",
                 {{"Text1", {16, 32, 281, 25}},
                  {"Label1", {16, 8, 297, 17}},
                  {"CmdOk", {136, 72, 81, 25}},
                  {"CmdCancel", {224, 72, 81, 25}}});
    EXPECT_EQ(Child<QLabel>(&validation, "Label1")->text(), "Please enter your password [10 to 40 characters]:");
    validation.Prepare(FileFormat::Strong);
    EXPECT_EQ(Child<QLabel>(&validation, "Label1")->text(), "Please enter your password [10 to 128 characters]:")
        << "a strong file's password may be longer";
    EXPECT_FALSE(Child<QPushButton>(&validation, "CmdOk")->isEnabled()) << "Ok starts disabled";

    DelayForm delay;
    ExpectLayout(&delay, {233, 105}, "Coffrix 6",
                 {{"Label1", {8, 8, 217, 33}}, {"PB1", {8, 48, 217, 17}}, {"CmdCancel", {76, 72, 81, 25}}});
    EXPECT_EQ(Child<QPushButton>(&delay, "CmdCancel")->text(), "Cancel");
    EXPECT_EQ(Child<QLabel>(&delay, "Label1")->text(), "One Moment");
    EXPECT_EQ(delay.cursor().shape(), Qt::WaitCursor);

    Help help;
    // The page's box grows from its designed 161 px to the page's height
    // (HelpShowsItsWholePage...); Ok and the foot keep their gaps below it.
    const int page = Child<QWidget>(&help, "Text1")->height();
    EXPECT_GE(page, 161);
    // The Help window's height is derived from the page box. Example: a page of 161 px gives a
    // window 210 px high and Ok at y 176, so Ok's bottom edge is at 201, with 9 px below it.
    ExpectLayout(&help, {312, page + 49}, "Coffrix - Help",
                 {{"Text1", {8, 8, 297, page}}, {"CmdOk", {112, page + 15, 81, 25}}});
}

// The filter is "*.vlt", and the non-native dialog's model must match it regardless of letter
// case: B.VLT and c.Vlt are listed, while e.vlt.txt and a file named just "vlt" are not, since
// neither ends in ".vlt".
TEST(FileDialog, QtsOwnListsEncryptedFilesInAnyLetterCase)
{
    Folder folder;
    for (const char* name : {"a.vlt", "B.VLT", "c.Vlt", "d.txt", "e.vlt.txt", "vlt"})
        folder.Write(name, "x");
    SystemDesktop desktop;
    QFileDialog dialog(nullptr, "Select The File To Decrypt", folder.Path(""));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    SetFileFilter(dialog, FileKind::Encrypted);
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Encrypted Files (*.vlt)"});
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.show();
    // The spy exists before show(), so a directoryLoaded already emitted while showing is counted;
    // otherwise the test waits up to 5 s for it.
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(5000));
    QStringList listed;
    const QModelIndex root = model->index(folder.Path(""));
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        // A file the filter turns away is hidden, or shown disabled.
        if (!model->isDir(index) && (model->flags(index) & Qt::ItemIsEnabled))
            listed << model->fileName(index);
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"B.VLT", "a.vlt", "c.Vlt"}));
}

// The dialog lives only inside the block, so it is accepted and destroyed before the settings
// folder is listed; anything it saves on accepting or on destruction is already on disk when the
// test looks.
TEST(FileDialog, LeavesNoRecordOfTheFoldersVisited)
{
    // The test's own settings folder (see main) must stay empty.
    Folder folder;
    folder.Write("a.vlt", "x");
    SystemDesktop desktop;
    {
        QFileDialog dialog(nullptr, "Select The File To Decrypt", folder.Path(""));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        SetFileFilter(dialog, FileKind::Encrypted);
        dialog.show();
        dialog.selectFile(folder.Path("a.vlt"));
        // accept is a slot, so it can be invoked by name; with both objects on the test's thread
        // the call runs at once.
        QMetaObject::invokeMethod(&dialog, "accept");
    }
    const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME"));
    EXPECT_TRUE(config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
}

TEST(Windows, HelpIsOneParagraphOf880Characters)
{
    // The help text must be exactly 880 characters and a single paragraph, with no line break
    // anywhere in it.
    const QString text = Help::Text();
    EXPECT_EQ(text.size(), 880);
    EXPECT_TRUE(text.startsWith("Welcome to Coffrix 6! You may use Coffrix to encrypt any type of file. "));
    EXPECT_TRUE(text.endsWith("Be sure to memorize the PASSWORD! If you forget it the file cannot be opened!"));
    EXPECT_FALSE(text.contains('\n'));

    Help help;
    auto* box = Child<QTextEdit>(&help, "Text1");
    // The box holds the help page, an empty line, then the formats paragraph, as plain text.
    EXPECT_EQ(box->toPlainText(), text + "\n\n" + Help::FormatsText()) << "the page, then a paragraph on formats";
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->alignment(), Qt::AlignCenter);
}

// Also run at twice the density (ctest Help.WholeOnADoubleDensityScreen).
TEST(Windows, HelpShowsItsWholePageWithoutScrolling)
{
    Help help;
    // The box's viewport and the document's laid-out height only take real values once the window
    // is shown. The printed line records the font and sizes in the test log.
    help.show();
    auto* box = Child<QTextEdit>(&help, "Text1");
    auto* ok = Child<QPushButton>(&help, "CmdOk");
    const QFontInfo font(box->font());
    EXPECT_GE(font.pointSizeF(), 9.0) << font.family().toStdString();
    const double pageHeight = box->document()->size().height();
    const int room = box->viewport()->height();
    std::cout << "help page: " << font.family().toStdString() << " " << font.pointSizeF() << " pt, " << pageHeight
              << " px high in a box " << room << " px high, window " << help.height() << " px\n";

    EXPECT_FALSE(box->verticalScrollBar()->isVisible()) << "nothing to scroll to";
    EXPECT_EQ(box->verticalScrollBar()->value(), 0);
    // Its first line and its last are both in sight as it opens.
    QTextCursor start(box->document());
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    // The cursor rects at the document's start and end stand for the first and last lines; both
    // must fit inside the viewport's rect, so nothing needs scrolling to be seen.
    for (const QTextCursor& at : {start, end}) {
        const QRect line = box->cursorRect(at);
        EXPECT_TRUE(box->viewport()->rect().contains(line))
            << "a line at y " << line.y() << ".." << line.bottom() << ", box " << room << " high";
    }
    EXPECT_GE(ok->y(), box->geometry().bottom()) << "Ok below the page";
    EXPECT_LE(ok->geometry().bottom(), help.height()) << "and inside the window";
    EXPECT_EQ(box->width(), Twips(4455)) << "as wide as designed";
}

// One of each window, for the tests that go through them all.
struct EveryWindow {
    Random random;
    FakeDesktop desktop;
    frmSplash splash;
    OpenScrn main{random, desktop};
    Validation validation{random};
    DelayForm delay;
    Help help;

    std::vector<QWidget*> All() { return {&splash, &main, &validation, &delay, &help}; }
};

// Every window and every control that a user can reach must have a non-empty accessible name;
// buttons must read exactly as their visible text, with runs of spaces collapsed.
TEST(Accessibility, EveryControlHasAName)
{
    EveryWindow windows;
    for (QWidget* window : windows.All()) {
        const std::string windowName = window->objectName().toStdString();
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(self, nullptr) << windowName;
        EXPECT_EQ(self->role(), qobject_cast<QDialog*>(window) ? QAccessible::Dialog : QAccessible::Window)
            << windowName;
        // A window with no title, such as the frameless splash, is expected to read as "Coffrix".
        const QString title = window->windowTitle().isEmpty() ? QStringLiteral("Coffrix") : window->windowTitle();
        EXPECT_EQ(self->text(QAccessible::Name), title) << windowName;

        for (QWidget* control : window->findChildren<QWidget*>()) {
            // Parts Qt builds inside its own widgets (a text box's viewport
            // and scroll bars) are read through the widget they belong to.
            bool part = false;
            // The walk goes up from the control to the window; any widget on the way whose name
            // starts with "qt_" marks the control as one of Qt's internal parts.
            for (QWidget* w = control; w != window; w = w->parentWidget())
                part = part || w->objectName().startsWith(QLatin1String("qt_"));
            // Hidden controls that cannot take focus are skipped, since no user reaches them while
            // they stay hidden.
            if (part || (!control->isVisibleTo(window) && control->focusPolicy() == Qt::NoFocus))
                continue;
            const std::string where = windowName + "." + control->objectName().toStdString();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(iface, nullptr) << where;
            EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << where << " has no accessible name";
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                EXPECT_EQ(iface->text(QAccessible::Name), button->text().simplified()) << where << " reads as its text";
            }
        }
    }

    struct Named {
        QWidget* window;
        const char* control;
        QString name;
    };
    // The Validation here is never prepared, yet its box is named after a label that says 128
    // characters, the Strong limit; CancelKeepsTheTypedTextForNextTime likewise gets a Strong
    // password from an unprepared dialog.
    for (const Named& n : {Named{&windows.validation, "Text1", "Please enter your password [10 to 128 characters]:"},
                           Named{&windows.delay, "PB1", "Progress"},
                           Named{&windows.help, "Text1", "Help"}}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Child<QWidget>(n.window, n.control));
        EXPECT_EQ(iface->text(QAccessible::Name), n.name) << n.control;
    }
    EXPECT_EQ(Child<QLabel>(&windows.validation, "Label1")->buddy(), Child<QWidget>(&windows.validation, "Text1"))
        << "the label leads to the password box";
}

// Every way an assistive tool can read the box is gathered, then searched for each character of
// the password. The password uses only Q, Z, J, X, #, 9 and %, none of which is '+', so the box's
// masked text passes.
TEST(Accessibility, ThePasswordIsNeverReadOut)
{
    Random random;
    Validation dialog(random);
    dialog.show();
    auto* box = Child<PasswordBox>(&dialog, "Text1");
    const QString password = QStringLiteral("QZJX#9%QZJX");
    QTest::keyClicks(box, password);
    ASSERT_EQ(box->Length(), password.size());
    EXPECT_EQ(box->text(), QString(password.size(), '+')) << "the box's own text holds no character of it";

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    QStringList said = {iface->text(QAccessible::Name), iface->text(QAccessible::Description),
                        iface->text(QAccessible::Value), iface->text(QAccessible::Help)};
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        const int count = text->characterCount();
        // The whole text is read first; then everything is selected and the selected range is read
        // too.
        said << text->text(0, count);
        box->selectAll();
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        said << text->text(start, end);
        // The offset runs up to and including `count`, so the position after the last character is
        // asked as well, in each of the four boundary units, before, at and after.
        for (int offset = 0; offset <= count; ++offset) {
            for (auto unit : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                              QAccessible::NoBoundary}) {
                said << text->textAtOffset(offset, unit, &start, &end)
                     << text->textBeforeOffset(offset, unit, &start, &end)
                     << text->textAfterOffset(offset, unit, &start, &end);
            }
        }
    }
    for (const QString& s : said) {
        for (const QChar c : QStringLiteral("QZJX#9%"))
            EXPECT_FALSE(s.contains(c)) << "accessible text gives away the password: " << s.toStdString();
    }
}

// With the Classic limit of 40 characters, 40 '+' must fit in the width where the text is drawn.
// That width is worked out as a style draws it: the contents rect of the line edit, less its text
// margins, less 2 px on each side.
TEST(Fonts, ThePasswordBoxShowsAll40Characters)
{
    Random random;
    Validation dialog(random);
    dialog.Prepare(FileFormat::Classic);
    dialog.show();
    auto* box = Child<QLineEdit>(&dialog, "Text1");
    const QFontInfo font(box->font());
    // The text is drawn inside the frame, less Qt's 2-pixel margin each side.
    QStyleOptionFrame frame;
    frame.initFrom(box);
    frame.rect = box->contentsRect();
    frame.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box) : 0;
    const QMargins margins = box->textMargins();
    const int inner = box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width()
                      - margins.left() - margins.right() - 2 * 2;
    QTest::keyClicks(box, QString(40, 'x'));
    const int needed = box->fontMetrics().horizontalAdvance(box->displayText());
    std::cout << "password box: " << font.family().toStdString() << " " << font.pointSizeF() << " pt, 40 '+' take "
              << needed << " px of " << inner << " px (contents " << box->contentsRect().width() << " px)\n";
    EXPECT_EQ(box->displayText(), QString(40, '+'));
    EXPECT_LE(needed, inner);
}

TEST(Fonts, ClassicFontsFallBackToLiberationSans)
{
    // Each font helper asks for a family. If that family is installed it must be the one used; if
    // not, the fallback must be Liberation Sans. Either way the point size must be kept exactly.
    for (const QFont& font : {Verdana(8.25), SansSerif(8.25), SansSerif(9.75)}) {
        const QString wanted = font.families().value(0);
        const QFontInfo resolved(font);
        if (QFontDatabase::hasFamily(wanted))
            EXPECT_EQ(resolved.family(), wanted);
        else
            EXPECT_EQ(resolved.family(), "Liberation Sans") << wanted.toStdString();
        EXPECT_DOUBLE_EQ(resolved.pointSizeF(), font.pointSizeF());
    }
}

TEST(Windows, ClosingAWindowTakesItsWayOut)
{
    // A window manager's close button arrives as a close from the window
    // system; QWidget::close() is the program's own. Both take the way out.
    // They run in the application's event loop, where closing what looks
    // like the last window would quit the program.
    const auto running = [](std::function<void(QWidget*)> close) {
        // Each closer is wrapped so that the close runs inside QApplication::exec(): a zero-delay
        // timer closes the window and then calls exit(0), which makes exec() return.
        return [close](QWidget* window) {
            QTimer::singleShot(0, [&] {
                close(window);
                QApplication::exit(0);
            });
            QApplication::exec();
        };
    };
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> closers = {
        {"window system", running([](QWidget* w) { w->windowHandle()->close(); })},
        {"QWidget::close", running([](QWidget* w) { w->close(); })},
    };
    for (const auto& [how, close] : closers) {
        SCOPED_TRACE(how);
        EveryWindow windows;
        // Closing the only visible window inside exec() can emit lastWindowClosed, which would
        // quit the program; the spy shows whether that happened.
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

        windows.main.show();
        close(&windows.main);
        EXPECT_EQ(windows.desktop.ended, 1) << "the main window's close is Exit";

        windows.main.hide();
        windows.validation.show();
        QTest::keyClicks(Child<QLineEdit>(&windows.validation, "Text1"), "typed, then closed");
        close(&windows.validation);
        EXPECT_FALSE(windows.validation.isVisible());
        EXPECT_EQ(windows.validation.result(), QDialog::Rejected) << "the password dialog's close is Cancel";
        // "typed, then closed" is 18 characters, so closing the dialog must leave everything that
        // was typed in the box.
        EXPECT_EQ(Child<PasswordBox>(&windows.validation, "Text1")->Length(), 18) << "what was typed stays";
        EXPECT_EQ(lastClosed.count(), 0) << "with the main window hidden, the program must not quit";

        windows.help.show();
        close(&windows.help);
        EXPECT_FALSE(windows.help.isVisible());
        EXPECT_EQ(windows.help.result(), QDialog::Accepted) << "Help's close is Ok";
    }
}

TEST(Pictures, DoubleResolutionTwinWhereThereIsOne)
{
    Folder folder;
    const auto save = [&](const char* name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        ASSERT_TRUE(image.save(folder.Path(name)));
    };
    // pic.png has a twin at twice the size; lone.png has none.
    save("pic.png", {10, 8});
    save("pic@2x.png", {20, 16});
    save("lone.png", {10, 8});

    struct Case {
        const char* file;
        qreal ratio;
        QSize pixels;
        qreal pixmapRatio;
    };
    // At ratio 1 the plain file is used. At ratio 2, and also at 1.5, the 20×16 twin is used with
    // a pixel ratio of 2. lone.png at 2 stays 10×8 at ratio 1. Each result is drawn at 10×8, for
    // example 20 / 2 by 16 / 2.
    for (const Case& c : {Case{"pic.png", 1.0, {10, 8}, 1.0}, Case{"pic.png", 2.0, {20, 16}, 2.0},
                          Case{"pic.png", 1.5, {20, 16}, 2.0}, Case{"lone.png", 2.0, {10, 8}, 1.0}}) {
        const QPixmap pixmap = LoadPicture(folder.Path(c.file), c.ratio);
        EXPECT_EQ(pixmap.size(), c.pixels) << c.file << " at " << c.ratio;
        EXPECT_EQ(pixmap.devicePixelRatio(), c.pixmapRatio) << c.file << " at " << c.ratio;
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(10, 8)) << "drawn at the same size";
    }
}

TEST(Pictures, WindowsShowTheirPicturesAtTheScreensDensity)
{
    // Run once as it is and once more with QT_SCALE_FACTOR=2 (see CMakeLists).
    const qreal ratio = qApp->devicePixelRatio();
    // Under QT_SCALE_FACTOR=2 the application's ratio must be 2, which makes the doubled branch
    // below apply wherever an @2x resource exists.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == "2") {
        EXPECT_EQ(ratio, 2.0);
    }
    EveryWindow windows;
    for (const auto& [window, file] : {std::pair<QWidget*, QString>{&windows.splash, ":/splash.jpg"},
                                       {&windows.main, ":/main.jpg"}}) {
        const QPixmap shown = Child<QLabel>(window, "Picture1")->pixmap();
        const QString twin = QString(file).replace(".jpg", "@2x.jpg");
        const bool doubled = ratio > 1.0 && QFile::exists(twin);
        EXPECT_FALSE(shown.isNull()) << file.toStdString();
        EXPECT_EQ(shown.devicePixelRatio(), doubled ? 2.0 : 1.0) << file.toStdString();
        EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(QPixmap(file).size())) << file.toStdString();
    }
}

TEST(Splash, OnlyAKeyThatYieldsACharacterContinues)
{
    frmSplash splash;
    splash.show();
    QSignalSpy continued(&splash, &frmSplash::continued);

    // A click, a modifier, an arrow and a function key carry no text, so none of them may emit
    // continued.
    QTest::mouseClick(&splash, Qt::LeftButton);
    QTest::keyClick(&splash, Qt::Key_Shift);
    QTest::keyClick(&splash, Qt::Key_Left);
    QTest::keyClick(&splash, Qt::Key_F5);
    EXPECT_EQ(continued.count(), 0) << "clicks, Shift, arrows and function keys do nothing";

    for (const auto& [key, text] : {std::pair{Qt::Key_A, "a"}, {Qt::Key_7, "7"}, {Qt::Key_Space, " "},
                                    {Qt::Key_Return, "\r"}}) {
        // The presses are sent as raw events with their text set, so what makes the splash
        // continue is the event's text: "a", "7", " " and "\r" give four emissions.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(&splash, &press);
    }
    EXPECT_EQ(continued.count(), 4);
}

TEST(PasswordDialog, OkFollowsTheLengthAndTheBoxTakesAtMost40)
{
    Random random;
    Validation dialog(random);
    dialog.Prepare(FileFormat::Classic);
    dialog.show();
    auto* text = Child<PasswordBox>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");

    // Ok is enabled at 10 characters and disabled again below that. "123456789" leaves it
    // disabled; "0" makes 10; Backspace takes the count back to 9.
    QTest::keyClicks(text, "123456789");
    EXPECT_FALSE(ok->isEnabled()) << "9 characters";
    QTest::keyClicks(text, "0");
    EXPECT_TRUE(ok->isEnabled()) << "10 characters";
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled()) << "back to 9";

    // Starting from 9 characters, only 31 of the 40 'x' fit; the rest are dropped, leaving 40
    // characters, each shown as '+'.
    QTest::keyClicks(text, QString(40, 'x'));
    EXPECT_EQ(text->Length(), 40) << "a 41st character cannot be typed";
    EXPECT_EQ(text->displayText(), QString(40, '+')) << "every character shows as +";
}

TEST(PasswordDialog, CharactersOutsideTheRuleAreKeptOutAndSaidSo)
{
    Random random;
    Validation dialog(random);
    dialog.show();
    auto* text = Child<PasswordBox>(&dialog, "Text1");
    auto* note = Child<QLabel>(&dialog, "RuleNote");
    const auto typed = [&] {
        QString problem;
        const std::optional<SecretBytes> bytes = text->Password(problem);
        return bytes ? std::string(bytes->Bytes().begin(), bytes->Bytes().end()) : std::string("<none>");
    };
    struct Case {
        FileFormat format;
        QString typed;
        std::string taken;   // the rule's bytes of what the box kept
        QString note;        // what the line under the box says, if anything
    };
    // The Classic rule keeps single-byte Latin-1 characters, so é, è and ÿ become the bytes E9, E8
    // and FF, while € and Ж are kept out and named in the note. The Strong rule keeps every
    // character, as UTF-8.
    const Case cases[] = {
        {FileFormat::Classic, QString::fromUtf8("abc\u20acdefghij"), "abcdefghij",
         QString::fromUtf8("\u20ac cannot be part of a password here.")},
        {FileFormat::Classic, QString::fromUtf8("abc\u20ac\u0416defghij"), "abcdefghij",
         QString::fromUtf8("\u0416 cannot be part of a password here.")},  // the last one kept out
        {FileFormat::Classic, QString::fromUtf8("caf\u00e9 cr\u00e8me \u00ff"), "caf\xe9 cr\xe8me \xff", {}},
        {FileFormat::Strong, QString::fromUtf8("\u20ac\u20ac\u20ac\u00e4\u00e4\u00e9\u00e9 \u0416\u4e2d"),
         "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xc3\xa4\xc3\xa4\xc3\xa9\xc3\xa9 \xd0\x96\xe4\xb8\xad", {}},
        // Typed apart, an accent joins its letter (NFC) on the way to the key.
        {FileFormat::Strong, QString::fromUtf8("cre\u0300me bru\u0302le\u0301e"), "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialog.Prepare(c.format);
        // Each case starts from an empty box and a hidden note, so what one case typed or said
        // cannot show up in the next.
        text->Wipe();
        note->hide();
        TypeUnicode(text, c.typed);
        EXPECT_EQ(typed(), c.taken);
        EXPECT_EQ(text->displayText(), QString(text->Length(), '+'));
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note);
        }
    }
    // A character beyond the Basic Multilingual Plane is one character.
    dialog.Prepare(FileFormat::Strong);
    text->Wipe();
    // 🔑 is two UTF-16 units but one character: the length is 10 + 1 = 11, and its bytes are its
    // four-byte UTF-8 form. Type is used for it because TypeUnicode sends one event per UTF-16
    // unit.
    text->Type(QString::fromUtf8("ten chars \U0001F511"));
    EXPECT_EQ(text->Length(), 11);
    EXPECT_EQ(typed(), "ten chars \xf0\x9f\x94\x91");
}

TEST(PasswordDialog, EnterMovesToOkAndASecondEnterConfirms)
{
    Random random;
    Validation dialog(random);
    dialog.Prepare(FileFormat::Classic);
    dialog.show();
    // Focus is only given inside the active window, and the offscreen platform activates nothing
    // by itself.
    QApplication::setActiveWindow(&dialog);
    auto* text = Child<QLineEdit>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");
    text->setFocus();

    // "short" is 5 characters, so Ok is disabled and Enter must not move the focus or close the
    // dialog; "-enough!" then brings the total to 13.
    QTest::keyClicks(text, "short");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), text) << "with Ok disabled, Enter is swallowed and the focus stays";
    EXPECT_TRUE(dialog.isVisible());

    QTest::keyClicks(text, "-enough!");
    Qt::FocusReason reason = Qt::NoFocusReason;
    // The watch is installed before Enter, so the reason of Ok's FocusIn is caught; the unique_ptr
    // deletes the watch when the test ends.
    std::unique_ptr<QObject> focusWatch(WatchFocusIn(ok, &reason));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), ok) << "Enter moves the focus to Ok";
    EXPECT_EQ(reason, Qt::TabFocusReason) << "as the keyboard moves it";
    EXPECT_TRUE(ShowsFocusFrame(ok)) << "and Ok shows its focus frame";
    EXPECT_TRUE(dialog.isVisible()) << "without confirming";
    EXPECT_EQ(Child<PasswordBox>(&dialog, "Text1")->Length(), 13);

    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible()) << "Enter on Ok presses it";
    // TakePassword gives the keys Ok built; they must match those of the same text under the
    // Classic rule. Taking them empties the box, which leaves Ok disabled again.
    std::optional<JobPassword> taken = dialog.TakePassword();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->SameAs(PasswordFor(FileFormat::Classic, "short-enough!")))
        << "Ok builds the keys of the typed password";
    EXPECT_TRUE(text->text().isEmpty()) << "and empties the box";
    EXPECT_FALSE(ok->isEnabled());
}

TEST(PasswordDialog, CancelKeepsTheTypedTextForNextTime)
{
    Random random;
    Validation dialog(random);
    dialog.show();
    auto* text = Child<QLineEdit>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");

    QTest::keyClicks(text, "twelve chars");
    QTest::mouseClick(Child<QPushButton>(&dialog, "CmdCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Cancel rejects the dialog but keeps its text, which shows as 12 '+' when the dialog is shown
    // again.
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "Cancel abandons the job";

    dialog.show();
    EXPECT_EQ(text->displayText(), QString(12, '+'));
    EXPECT_FALSE(ok->isEnabled()) << "Ok stays disabled until the text changes";
    QTest::keyClicks(text, "!");
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    std::optional<JobPassword> taken = dialog.TakePassword();
    ASSERT_TRUE(taken);
    // The dialog was never prepared, and its password compares equal to a Strong one built from
    // the kept text plus "!".
    EXPECT_TRUE(taken->SameAs(PasswordFor(FileFormat::Strong, "twelve chars!"))) << "typing goes on from the kept text";
}

// Each test gets a fresh folder, desktop and main window, run with two threads. main is declared
// last, so it is destroyed first, before the desktop and random it was built with.
class MainWindowJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        main = std::make_unique<OpenScrn>(random, desktop);
        main->SetJobOptions(TwoThreads());
        main->show();
    }

    void ClickOk() { QTest::mouseClick(Child<QPushButton>(main.get(), "CmdOK"), Qt::LeftButton); }
    // Only Option2 is checked here; a test that encrypts after a decrypt must check Encryption
    // again itself.
    void ChooseDecrypt() { Child<QRadioButton>(main.get(), "Option2")->setChecked(true); }

    // The main window comes back with the focus on Ok, its frame drawn.
    void ExpectOkFramed()
    {
        auto* ok = Child<QPushButton>(main.get(), "CmdOK");
        EXPECT_EQ(main->focusWidget(), ok);
        EXPECT_TRUE(main->testAttribute(Qt::WA_KeyboardFocusChange));
        // Activating the window is the window manager's part.
        QApplication::setActiveWindow(main.get());
        EXPECT_TRUE(ShowsFocusFrame(ok));
    }

    Folder folder;
    Random random;
    FakeDesktop desktop;
    std::unique_ptr<OpenScrn> main;
};

// The captions the progress window shows during a job, in order, each once.
class CaptionsSeen : public QObject {
public:
    // The filter is installed on the whole application, so it sees every object's events; it is
    // removed when the object is destroyed, which ends the recording.
    CaptionsSeen() { qApp->installEventFilter(this); }
    ~CaptionsSeen() override { qApp->removeEventFilter(this); }
    QStringList captions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || watched->objectName() != "DelayForm")
            return false;
        auto* window = static_cast<QWidget*>(watched);
        // A caption counts when the progress window is shown, or when its title changes while it
        // is visible. Only consecutive repeats are dropped, so a caption that comes back after
        // another one is listed again.
        const bool shown = event->type() == QEvent::Show
            || (event->type() == QEvent::WindowTitleChange && window->isVisible());
        if (shown && (captions.isEmpty() || captions.last() != window->windowTitle()))
            captions << window->windowTitle();
        return false;
    }
};

TEST_F(MainWindowJobs, EncryptThenDecryptAWholeJob)
{
    const QByteArray text = PseudoText(400'000, 21);
    folder.Write("notes.txt", text);
    desktop.answers = {folder.Path("notes.txt")};
    bool hiddenDuringJob = false;
    // The hook runs for both dialogs, so the flag holds what was seen at the confirmation, the
    // later one.
    AnswerPasswords({"a long enough password", "a long enough password"},
                    [&](QWidget*) { hiddenDuringJob = !main->isVisible(); });
    auto shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(shown->captions,
              (QStringList{"Preparing Key", "Compressing File", "Encrypting File", "Checking File"}));
    EXPECT_TRUE(hiddenDuringJob) << "the main window hides while the password is asked";
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(folder.Entries(), QStringList{"notes.txt.vlt"});
    auto* news = Child<QLabel>(main.get(), "JobNews");
    EXPECT_TRUE(news->isVisible());
    EXPECT_EQ(news->text(), "notes.txt is now protected as notes.txt.vlt.") << "a job that succeeds says so";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(news)->text(QAccessible::Name), news->text());
    EXPECT_TRUE(main->isVisible()) << "the main window comes back";
    EXPECT_EQ(desktop.titles.value(0), "Select The File To Encrypt");
    EXPECT_EQ(desktop.kinds.at(0), FileKind::Any);
    // The first dialog starts in the home folder; the next one starts where the previous file was
    // chosen.
    EXPECT_EQ(desktop.folders.value(0), QDir::homePath());

    ChooseDecrypt();
    desktop.answers = {folder.Path("notes.txt.vlt")};
    AnswerPasswords({"a long enough password"});
    shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(shown->captions,
              (QStringList{"Checking Password", "Decrypting File", "Decompressing", "Checking File"}));
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(folder.Entries(), QStringList{"notes.txt"});
    EXPECT_TRUE(folder.Read("notes.txt") == text);
    EXPECT_EQ(news->text(), "notes.txt is restored; notes.txt.vlt was removed.");
    EXPECT_EQ(desktop.titles.value(1), "Select The File To Decrypt");
    EXPECT_EQ(desktop.kinds.at(1), FileKind::Encrypted);
    EXPECT_EQ(desktop.folders.value(1), folder.Path("")) << "the dialog opens where the last file was chosen";
    EXPECT_TRUE(Child<QRadioButton>(main.get(), "Option2")->isChecked()) << "the option stays chosen";
    EXPECT_EQ(desktop.ended, 0);
    ExpectOkFramed();
}

TEST_F(MainWindowJobs, CancellingTheFileDialogOrThePasswordTouchesNothing)
{
    folder.Write("keep.me", "nothing happens to this file");
    ChooseDecrypt();
    // "" makes the file dialog return nothing, so no password is asked and nothing changes.
    desktop.answers = {""};
    ClickOk();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(Child<QRadioButton>(main.get(), "Option2")->isChecked());
    ExpectOkFramed();

    Child<QRadioButton>(main.get(), "Encryption")->setChecked(true);
    desktop.answers = {folder.Path("keep.me")};
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, "typed then cancelled", false); });
    ClickOk();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(folder.Entries(), QStringList{"keep.me"});
    EXPECT_EQ(folder.Read("keep.me"), QByteArray("nothing happens to this file"));
    EXPECT_TRUE(desktop.messages.empty());
    ExpectOkFramed();
}

// The file is first encrypted with one password, then a different one is typed at decryption.
TEST_F(MainWindowJobs, WrongPasswordShowsTheMessageAndEndsTheProgram)
{
    folder.Write("secret", PseudoText(50'000, 22));
    desktop.answers = {folder.Path("secret")};
    AnswerPasswords({"the right password", "the right password"});
    ClickOk();
    const QByteArray vlt = folder.Read("secret.vlt");

    ChooseDecrypt();
    desktop.answers = {folder.Path("secret.vlt")};
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, "the wrong password"); });
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].title, "Error");
    EXPECT_EQ(desktop.messages[0].text, "*** Invalid Password ***");
    // EndProgram only counts here, so the test goes on to check that the .vlt is untouched and
    // nothing else was made.
    EXPECT_EQ(desktop.ended, 1) << "the program ends";
    EXPECT_EQ(folder.Entries(), QStringList{"secret.vlt"}) << "nothing deleted, nothing created";
    EXPECT_TRUE(folder.Read("secret.vlt") == vlt);
}

TEST_F(MainWindowJobs, AFailedJobSaysWhatHappenedAndTheMainWindowReturns)
{
    // The password opens this file, but its content is no gzip stream, so the job fails after the
    // password is checked and reports it without ending the program.
    folder.Write("broken.vlt", MakeVlt(QByteArray("this is not a gzip stream at all")));
    ChooseDecrypt();
    desktop.answers = {folder.Path("broken.vlt")};
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, kPassword); });
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("broken.vlt")) << desktop.messages[0].text.toStdString();
    EXPECT_TRUE(desktop.messages[0].text.contains("was not changed"));
    EXPECT_EQ(desktop.ended, 0) << "the program goes on";
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(folder.Entries(), QStringList{"broken.vlt"});
    ExpectOkFramed();
}

TEST_F(MainWindowJobs, AFileOfTheOutputsNameIsReplacedOnlyIfTheUserSaysSo)
{
    struct Case {
        bool encrypt;
        bool reply;
    };
    // Each pair of encrypt or decrypt and Yes or No runs in its own folder. For a decrypt,
    // plan.txt.vlt is made first and plan.txt is then rewritten with other content, so the
    // output's name is taken.
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.encrypt ? "encrypt" : "decrypt") + (c.reply ? ", Yes" : ", No"));
        Folder here;
        const QByteArray text = PseudoText(100'000, 23);
        if (c.encrypt) {
            here.Write("plan.txt", text);
            here.Write("plan.txt.vlt", "an older file");
        } else {
            here.Write("plan.txt", text);
            ASSERT_TRUE(Encrypt(here.Path("plan.txt")).Succeeded());
            here.Write("plan.txt", "an unrelated file");
        }
        const QString output = c.encrypt ? "plan.txt.vlt" : "plan.txt";
        const QByteArray outputBefore = here.Read(output);
        Child<QRadioButton>(main.get(), c.encrypt ? "Encryption" : "Option2")->setChecked(true);
        desktop.answers = {here.Path(c.encrypt ? "plan.txt" : "plan.txt.vlt")};
        desktop.replies = {c.reply};
        desktop.questions.clear();
        bool asked = false;
        // A password is only answered after Yes; after No no dialog may open, so `asked` must stay
        // false.
        if (c.reply)
            AnswerPasswords(c.encrypt ? QStringList{kPassword, kPassword} : QStringList{kPassword},
                            [&](QWidget*) { asked = true; });
        ClickOk();
        // Exactly one question is asked, and it names the output, not the chosen file.
        ASSERT_EQ(desktop.questions.size(), 1u);
        EXPECT_EQ(desktop.questions[0].text, output + " already exists in this folder. Replace it?");
        EXPECT_EQ(asked, c.reply) << "the question comes before the password";
        EXPECT_TRUE(main->isVisible());
        EXPECT_TRUE(desktop.messages.empty());
        if (c.reply) {
            // After Yes the folder holds only the output: the older file of that name was
            // replaced, and the chosen file is gone.
            EXPECT_EQ(here.Entries(), QStringList{output}) << "replaced, and the chosen file done with";
            if (!c.encrypt) {
                EXPECT_TRUE(here.Read(output) == text);
            }
        } else {
            EXPECT_EQ(here.Entries(), (QStringList{"plan.txt", "plan.txt.vlt"}));
            EXPECT_TRUE(here.Read(output) == outputBefore) << "No touches nothing";
        }
    }
}

// Waits for the progress window, then presses Esc on it.
static void PressEscapeOnTheProgressWindow()
{
    // Each top-level window is checked for the visible progress window; if it is not up yet, the
    // check is tried again 5 ms later, until Esc has been pressed once.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == "DelayForm" && window->isVisible()) {
            QTest::keyClick(window, Qt::Key_Escape);
            return;
        }
    QTimer::singleShot(5, &PressEscapeOnTheProgressWindow);
}

TEST_F(MainWindowJobs, CancelStopsTheJobAndSaysNothing)
{
    // Sixty million random bytes keep the job running long enough for Esc to reach the progress
    // window before the job ends.
    const QByteArray text = RandomBytes(60'000'000, 24);
    folder.Write("long.bin", text);
    desktop.answers = {folder.Path("long.bin")};
    AnswerPasswords({kPassword, kPassword}, [&](QWidget* dialog) {
        // Polling for the progress window only starts at the confirmation dialog, once both
        // passwords are typed and the job is about to run.
        if (dialog->windowTitle() != "Coffrix Password Confirmation")
            return;
        // The progress window is up once the job runs: press its Cancel.
        QTimer::singleShot(0, &PressEscapeOnTheProgressWindow);
    });
    ClickOk();
    EXPECT_TRUE(desktop.messages.empty()) << "a cancelled job says nothing";
    EXPECT_EQ(folder.Entries(), QStringList{"long.bin"});
    EXPECT_TRUE(folder.Read("long.bin") == text);
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MainWindowJobs, AChosenNameThatIsNotTextIsRefused)
{
    const QByteArray base = QFile::encodeName(folder.Path(""));
    // In the first round a file named lookalike also exists, and it must not be encrypted in place
    // of the real one.
    for (const bool lookalikeToo : {true, false}) {
        const QByteArray latin1 = base + "/caf\xe9";
        // With UTF-8 file names, decoding the byte E9 gives a replacement character, and encoding
        // that again gives these three bytes, so both names decode to the same text.
        const QByteArray lookalike = base + "/caf\xef\xbf\xbd";
        for (const QByteArray& path : lookalikeToo ? QList<QByteArray>{latin1, lookalike} : QList<QByteArray>{latin1}) {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            // Created through QFile, the latin1 file lands under the lookalike's bytes; the rename
            // moves it to the real name.
            if (path == latin1) {
                // QFile wrote to the lossy name: put the bytes right.
                ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), latin1.constData()), 0);
            }
        }
        // What a file dialog gives for the first: the name as text, lossy.
        desktop.answers = {QFile::decodeName(latin1)};
        desktop.messages.clear();
        ClickOk();
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_TRUE(desktop.messages[0].text.contains("not valid text")) << desktop.messages[0].text.toStdString();
        // stat works on the raw bytes, so it finds the real file; no .vlt may exist for either
        // name.
        struct stat st {};
        EXPECT_EQ(::stat(latin1.constData(), &st), 0) << "the file is untouched";
        EXPECT_NE(::stat((latin1 + ".vlt").constData(), &st), 0);
        EXPECT_NE(::stat((lookalike + ".vlt").constData(), &st), 0) << "and so is its look-alike";
        ::unlink(latin1.constData());
        ::unlink(lookalike.constData());
    }
}

TEST_F(MainWindowJobs, AFileGivenToTheProgramGoesStraightToItsJob)
{
    struct Case {
        const char* why;
        const char* name;             // what is given
        QStringList passwords;        // what the password dialog is told
        QStringList after;            // what the folder then holds
        const char* said;             // part of the message, "" for none
        bool decryptChosen;           // the option the main window shows
    };
    const QString pw = kPassword;
    // In each case the folder starts with plan.txt and old.VLT, an encrypted file whose extension
    // is in capitals; `after` is the expected sorted listing once the job is done.
    const Case cases[] = {
        {"a plain file is encrypted", "plan.txt", {pw, pw}, {"old.VLT", "plan.txt.vlt"}, "", false},
        {"a .VLT in capitals is decrypted", "old.VLT", {pw}, {"old", "plan.txt"}, "", true},
        {"a missing file", "missing.txt", {}, {"old.VLT", "plan.txt"}, "No such file", false},
        {"a folder", "sub", {}, {"old.VLT", "plan.txt", "sub"}, "it is a folder", false},
        {"a link", "link.vlt", {}, {"link.vlt", "old.VLT", "plan.txt"}, "it is a symbolic link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder here;
        here.Write("plan.txt", PseudoText(20'000, 30));
        here.Write("old", PseudoText(20'000, 31));
        ASSERT_TRUE(Encrypt(here.Path("old")).Succeeded());
        ASSERT_TRUE(QFile::rename(here.Path("old.vlt"), here.Path("old.VLT")));
        if (QString(c.name) == "sub")
            QDir(here.Path("")).mkdir("sub");
        if (QString(c.name) == "link.vlt")
            QFile::link(here.Path("old.VLT"), here.Path("link.vlt"));
        if (QString(c.name) == "old.VLT" || QString(c.name) == "link.vlt")
            QFile::remove(here.Path("plan.txt.vlt"));
        desktop.messages.clear();
        // The main window is hidden first, so the visibility check below shows that the job
        // brought it back.
        main->hide();
        int asked = 0;
        if (!c.passwords.isEmpty())
            AnswerPasswords(c.passwords, [&](QWidget*) { ++asked; });
        main->OpenFiles({QFile::encodeName(here.Path(c.name))});
        // A missing file, a folder or a link is refused before any password dialog, so the hook
        // must run no more times than there are entries.
        EXPECT_EQ(asked, c.passwords.size()) << "the password is asked only for a usable file";
        EXPECT_EQ(here.Entries(), c.after);
        if (*c.said) {
            ASSERT_EQ(desktop.messages.size(), 1u);
            EXPECT_TRUE(desktop.messages[0].text.contains(c.said)) << desktop.messages[0].text.toStdString();
        } else {
            EXPECT_TRUE(desktop.messages.empty());
        }
        EXPECT_TRUE(main->isVisible()) << "then the main window";
        // The option shown follows the name given: .VLT and .vlt select Decrypt, even for the
        // refused link.
        EXPECT_EQ(Child<QRadioButton>(main.get(), "Option2")->isChecked(), c.decryptChosen);
    }
}

TEST_F(MainWindowJobs, DroppedFilesGoToTheirJobsWithOnePassword)
{
    folder.Write("a.txt", PseudoText(10'000, 32));
    folder.Write("b.txt", "another file");
    // The mime data is shared by the enter and the drop events and deleted after both.
    const auto drop = [&](const QList<QUrl>& urls) {
        auto* data = new QMimeData;
        data->setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main.get(), &enter);
        EXPECT_TRUE(enter.isAccepted()) << "files may be dropped";
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main.get(), &event);
        delete data;
        // The job runs once the drop is over.
        QTest::qWait(50);
    };

    // A remote URL is refused with a message, and nothing in the folder changes.
    drop({QUrl("https://example.invalid/a.txt")});
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("files on this computer"));
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt", "b.txt"})) << "refused drops touch nothing";

    int asked = 0;
    AnswerPasswords({kPassword, kPassword}, [&](QWidget*) { ++asked; });
    drop({QUrl::fromLocalFile(folder.Path("a.txt")), QUrl::fromLocalFile(folder.Path("b.txt"))});
    // Two local files take one password, asked twice; the message count stays 1, from the refused
    // drop, since the list is never cleared.
    EXPECT_EQ(asked, 2) << "one password, typed twice, for both";
    EXPECT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->text(), "All 2 files are now protected.");
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MainWindowJobs, EncryptionAsksForThePasswordTwice)
{
    struct Case {
        const char* why;
        QStringList entries;
        bool encrypted;
        int differMessages;
    };
    // The second case types a mismatched pair, gets one message, then a matching pair; Cancel on
    // the confirmation leaves the file alone and shows nothing.
    const Case cases[] = {
        {"the two match", {"first password!", "first password!"}, true, 0},
        {"they differ, then match", {"first password!", "first passw0rd!", "again, typed well", "again, typed well"},
         true, 1},
        {"Cancel on the confirmation", {"first password!", ""}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder here;
        const QByteArray text = PseudoText(20'000, 33);
        here.Write("c.txt", text);
        desktop.answers = {here.Path("c.txt")};
        desktop.messages.clear();
        QStringList captions, labels;
        AnswerPasswords(c.entries, [&](QWidget* dialog) {
            captions << dialog->windowTitle();
            labels << Child<QLabel>(dialog, "Label1")->text();
        });
        ClickOk();
        EXPECT_EQ(here.Entries(), QStringList{c.encrypted ? "c.txt.vlt" : "c.txt"});
        EXPECT_EQ(static_cast<int>(desktop.messages.size()), c.differMessages);
        if (c.differMessages > 0) {
            EXPECT_EQ(desktop.messages[0].text, "The two passwords differ. Please type the password again.");
        }
        EXPECT_EQ(captions.value(0), "Coffrix Password Validation");
        EXPECT_EQ(captions.value(1), "Coffrix Password Confirmation") << "the second entry says what it is";
        EXPECT_EQ(labels.value(0), "Please enter your password [10 to 128 characters]:");
        EXPECT_EQ(labels.value(1), "Please enter the same password again to confirm:") << "and asks for the same again";
        if (c.encrypted) {
            // The last entry is the confirmed password; every entry here is ASCII, so toLatin1
            // keeps it whole.
            ASSERT_TRUE(Decrypt(here.Path("c.txt.vlt"), c.entries.constLast().toLatin1().toStdString()).Succeeded())
                << "the confirmed password opens it";
            EXPECT_TRUE(here.Read("c.txt") == text);
        }
    }
}

TEST_F(MainWindowJobs, ALongJobEndsWithANotification)
{
    folder.Write("n.txt", PseudoText(20'000, 34));
    folder.Write("m.txt", PseudoText(20'000, 35));
    // With a threshold of an hour, a short job sends no notification; with 0 ms, any job reaches
    // the threshold.
    main->SetNotifyAfter(std::chrono::hours(1));
    desktop.answers = {folder.Path("n.txt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    EXPECT_TRUE(desktop.notices.empty()) << "a short job needs none";

    main->SetNotifyAfter(std::chrono::milliseconds(0));
    desktop.answers = {folder.Path("m.txt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    ASSERT_EQ(desktop.notices.size(), 1u);
    EXPECT_EQ(desktop.notices[0].text, "m.txt is now protected as m.txt.vlt.") << "it names the files, no folder";
}

TEST_F(MainWindowJobs, LongNamesAreCutInTheMiddleWithTheWholePathInTheDetails)
{
    // The name is 120 + 8 + 120 + 4 = 252 characters; the message must shorten it with an
    // ellipsis, keep at least 20 characters of each end, and stay under 300 characters.
    const QString name = QString(120, 'a') + "-middle-" + QString(120, 'z') + ".vlt";
    folder.Write(name, MakeVlt(QByteArray("not a gzip stream")));
    ChooseDecrypt();
    desktop.answers = {folder.Path(name)};
    AnswerPasswords({kPassword});
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    const QString& text = desktop.messages[0].text;
    EXPECT_FALSE(text.contains(name));
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString(20, 'a')) && text.contains(QString(20, 'z') + ".vlt"));
    EXPECT_LT(text.size(), 300);
    EXPECT_EQ(desktop.messages[0].details, folder.Path(name)) << "the whole path in the details";
}

TEST_F(MainWindowJobs, HelpIsModalAndExitEndsTheProgram)
{
    bool sawHelp = false;
    WhenModalOpens([&](QWidget* help) {
        // Help is found as the modal window, and its page must start with the help text.
        sawHelp = help->objectName() == "Help";
        EXPECT_TRUE(Child<QTextEdit>(help, "Text1")->toPlainText().startsWith(Help::Text()));
        QTest::mouseClick(Child<QPushButton>(help, "CmdOk"), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(main.get(), "Command3"), Qt::LeftButton);
    EXPECT_TRUE(sawHelp);

    QTest::mouseClick(Child<QPushButton>(main.get(), "CmdQuit"), Qt::LeftButton);
    EXPECT_EQ(desktop.ended, 1);
}

int main(int argc, char** argv)
{
    // Without a display the tests use the offscreen platform, unless the run names another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings the windows might write land here, where a test can look.
    QTemporaryDir settings;
    // XDG_CONFIG_HOME is set before QApplication exists, so any settings Qt writes during the
    // tests land in the temporary folder, which is removed when main returns.
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Types a password made from a masked form one key at a time, so that no
// string of the test holds it whole, and presses Ok.
void TypeMasked(QWidget* dialog, std::span<const std::uint8_t> masked)
{
    // Each masked byte is XORed with kNeedleMask as it is typed, one key at a time, then Ok is
    // pressed.
    auto* box = Child<QLineEdit>(dialog, "Text1");
    for (const std::uint8_t b : masked)
        QTest::keyClick(box, static_cast<char>(b ^ kNeedleMask));
    QTest::mouseClick(Child<QPushButton>(dialog, "CmdOk"), Qt::LeftButton);
}

TEST_F(MainWindowJobs, NoDumpHoldsThePasswordOrTheKeyTableAfterAJob)
{
    static constexpr auto kMasked = Masked("Grebe-lantern 42 in the box");
    // The needles are the password's text plus two 32-byte slices of the key table, at offsets 1
    // and 500; the table is built in a block, so the test's own copy goes out of scope before any
    // search.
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
    // Two ms after the click, the first dialog is up. A handler is queued for the confirmation
    // dialog, then the password is typed into the first; its Ok opens the second, whose loop runs
    // the queued handler.
    const auto answerTwice = [&] {
        QTimer::singleShot(2, [&] {
            WhenModalOpens([&](QWidget* dialog) { TypeMasked(dialog, kMasked); });
            TypeMasked(QApplication::activeModalWidget(), kMasked);
        });
    };
    // The strong format runs first, then the classic one, each with an encrypt and a decrypt, and
    // the dump is searched after each job.
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic" : "strong");
        folder.Write("diary.txt", text);
        Child<QRadioButton>(main.get(), "Encryption")->setChecked(true);
        Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(classic);
        desktop.answers = {folder.Path("diary.txt")};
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

TEST_F(MainWindowJobs, TheLineAboutTheLastJobGoesAtTheNextAction)
{
    folder.Write("n.txt", PseudoText(10'000, 71));
    desktop.answers = {folder.Path("n.txt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    // A successful job leaves the news line showing; opening Help, the next action, must hide and
    // empty it.
    auto* news = Child<QLabel>(main.get(), "JobNews");
    ASSERT_TRUE(news->isVisible());
    WhenModalOpens([](QWidget* help) { QTest::mouseClick(Child<QPushButton>(help, "CmdOk"), Qt::LeftButton); });
    QTest::mouseClick(Child<QPushButton>(main.get(), "Command3"), Qt::LeftButton);
    EXPECT_FALSE(news->isVisible()) << "Help is the next action";
    EXPECT_TRUE(news->text().isEmpty());
}

TEST_F(MainWindowJobs, WhatALookCanTellIsSaidBeforeThePassword)
{
    // A name whose .vlt would be too long; a folder that takes no files.
    const QString longName(252, 'n');
    folder.Write(longName, "a file with a long name");
    Folder locked;
    locked.Write("kept.txt", "in a folder that takes no files");
    // Counts the password dialogs shown.
    struct Shows : QObject {
        int validation = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == "Validation")
                ++validation;
            return false;
        }
    } shows;
    qApp->installEventFilter(&shows);
    desktop.answers = {folder.Path(longName)};
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("longer than this file system allows"))
        << desktop.messages[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{longName});

    ReadOnlyFolder lock(locked.Path(""));
    // If the folder cannot be made read-only, the second half is skipped.
    if (lock.Locked()) {
        desktop.answers = {locked.Path("kept.txt")};
        ClickOk();
        ASSERT_EQ(desktop.messages.size(), 2u);
        EXPECT_TRUE(desktop.messages[1].text.contains("no file can be made in its folder"))
            << desktop.messages[1].text.toStdString();
    }
    qApp->removeEventFilter(&shows);
    EXPECT_EQ(shows.validation, 0) << "no password was asked for";
}

TEST_F(MainWindowJobs, TheFileDialogStartsWhereTheLastFileWas)
{
    Folder other;
    other.Write("given.txt", "a file given on the command line");
    AnswerPasswords({kPassword, kPassword});
    // The command-line file is encrypted, and the file dialog opened next must start in that
    // file's folder rather than the home folder.
    main->OpenFiles({Native(other.Path("given.txt"))});
    ASSERT_EQ(other.Entries(), QStringList{"given.txt.vlt"});
    desktop.answers = {""};
    ClickOk();
    EXPECT_EQ(QDir(desktop.folders.value(0)), QDir(other.Path(""))) << "not the home folder";
}

TEST_F(MainWindowJobs, SeveralFilesTakeOnePasswordAndEachSaysHowItWent)
{
    // Three .vlt files chosen at once: the second is damaged.
    for (const char* name : {"one.txt", "three.txt"}) {
        folder.Write(name, PseudoText(200'000, 72));
        ASSERT_TRUE(Encrypt(folder.Path(name)).Succeeded());
    }
    folder.Write("two.txt.vlt", MakeVlt(QByteArray("not a gzip stream")));
    ChooseDecrypt();
    desktop.answers = {folder.Path("one.txt.vlt") + "\n" + folder.Path("two.txt.vlt") + "\n"
                       + folder.Path("three.txt.vlt")};
    int asked = 0;
    AnswerPasswords({kPassword}, [&](QWidget*) { ++asked; });
    auto shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(asked, 1) << "one password for all three";
    EXPECT_EQ(folder.Entries(), (QStringList{"one.txt", "three.txt", "two.txt.vlt"}))
        << "the damaged one kept, the others restored";
    // While several files run, the progress caption names which file of how many is being done.
    EXPECT_TRUE(shown->captions.contains("Decrypting File \u2014 File 2 of 3")) << shown->captions.join(", ").toStdString();
    ASSERT_EQ(desktop.messages.size(), 1u) << "the failure, with its reason";
    // One message reports the one failure with its file name; the news line counts the files that
    // were restored.
    EXPECT_TRUE(desktop.messages[0].text.startsWith("1 of 3 files was not done:"));
    EXPECT_TRUE(desktop.messages[0].text.contains("two.txt.vlt")) << desktop.messages[0].text.toStdString();
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->text(), "2 of 3 files are restored; the others are as they were.");
    EXPECT_EQ(desktop.ended, 0);
}

TEST_F(MainWindowJobs, AWrongPasswordForTheFirstOfSeveralEndsAsForOne)
{
    for (const char* name : {"a.txt", "b.txt"}) {
        folder.Write(name, PseudoText(50'000, 73));
        ASSERT_TRUE(Encrypt(folder.Path(name)).Succeeded());
    }
    const QByteArray a = folder.Read("a.txt.vlt"), b = folder.Read("b.txt.vlt");
    ChooseDecrypt();
    desktop.answers = {folder.Path("a.txt.vlt") + "\n" + folder.Path("b.txt.vlt")};
    // A wrong password on the first file ends the program as it would for one file; the second
    // file is never tried.
    AnswerPasswords({"not the password at all"});
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "*** Invalid Password ***");
    EXPECT_EQ(desktop.ended, 1) << "the program ends";
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    EXPECT_TRUE(folder.Read("a.txt.vlt") == a && folder.Read("b.txt.vlt") == b) << "nothing touched";
}

TEST_F(MainWindowJobs, EncryptingAVltIsAskedAboutAndNoIsTheAnswerByDefault)
{
    folder.Write("old.vlt", "a file whose name says it is encrypted");
    desktop.answers = {folder.Path("old.vlt")};
    // No reply is queued, so Ask answers No: the file is left as it is and no password is asked.
    ClickOk();  // no answer given: No
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("looks encrypted already")) << desktop.questions[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{"old.vlt"}) << "No leaves it, and asks no password";

    desktop.replies = {true};
    desktop.answers = {folder.Path("old.vlt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    // After Yes, the .vlt is encrypted like any other file, which adds a second ".vlt" to its
    // name.
    EXPECT_EQ(folder.Entries(), QStringList{"old.vlt.vlt"}) << "Yes encrypts it once more";
}
