// What holds for every window: the layout and captions, names for
// assistive technology, fonts, pictures at the screen's density, and the
// way out of each.
#include "tests/windows/WindowTestBase.h"
#include "ui/DelayForm.h"
#include "ui/Help.h"
#include "ui/PasswordBox.h"
#include "ui/Validation.h"
#include "ui/WindowKit.h"
#include "ui/frmSplash.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// One of each window, for the tests that go through them all.
struct EveryWindow {
    // Declared before main and validation, which are built from it, because members are
    // constructed in declaration order.
    Random random;
    // The close test reads its ended count to see that closing the main window counts as Exit.
    FakeDesktop desktop;
    frmSplash splash;
    OpenScrn main{random, desktop};
    Validation validation{random};
    DelayForm delay;
    Help help;

    // Pointers into this object, so they stay valid only while this EveryWindow lives; the
    // accessibility test walks them in this order.
    std::vector<QWidget*> All() { return {&splash, &main, &validation, &delay, &help}; }
};

}  // namespace

// Each window's client size, title and child geometries ({x, y, width, height}) are compared
// against fixed numbers, so moving any control means changing them here.
TEST(Windows, PlacesAndCaptionsFromTheLayout)
{
    Random random;
    FakeDesktop desktop;

    OpenScrn main(random, desktop);
    ExpectLayout(&main, {312, 224}, "Coffrix",
                 {{"CmdOK", {120, 168, 81, 25}},
                  {"Encryption", {40, 48, 113, 25}},
                  {"Option2", {40, 80, 121, 17}},
                  {"FolderEncryption", {40, 104, 121, 17}},
                  {"Frame1", {8, 16, 297, 145}},
                  {"CmdQuit", {216, 168, 81, 25}},
                  {"Command3", {16, 168, 81, 25}},
                  {"Picture1", {184, 8, 97, 105}},
                  {"ClassicFormat", {40, 124, 148, 32}},
                  {"JobNews", {16, 200, 281, 17}}});
    EXPECT_EQ(Child<QPushButton>(&main, "CmdOK")->text(), "Ok");
    EXPECT_EQ(Child<QRadioButton>(&main, "Encryption")->text(), "Encrypt a File");
    EXPECT_TRUE(Child<QRadioButton>(&main, "Encryption")->isChecked());
    EXPECT_EQ(Child<QRadioButton>(&main, "Option2")->text(), "Decrypt a File");
    EXPECT_EQ(Child<QRadioButton>(&main, "FolderEncryption")->text(), "Encrypt a Folder");
    EXPECT_EQ(Child<QGroupBox>(&main, "Frame1")->title(), "CoffrixOptions");
    EXPECT_EQ(Child<QPushButton>(&main, "CmdQuit")->text(), "Exit");
    EXPECT_EQ(Child<QPushButton>(&main, "Command3")->text(), "Help");
    // Only Picture1 is parented to Frame1; the radio buttons are children of the window itself, as
    // the next check requires.
    EXPECT_EQ(Child<QWidget>(&main, "Picture1")->parentWidget()->objectName(), "Frame1") << "only the picture is in the frame";
    EXPECT_EQ(Child<QWidget>(&main, "Encryption")->parentWidget(), &main) << "the options belong to the window";
    // ClassicFormat is enabled only while Encryption is chosen; the steps below switch to Option2
    // and FolderEncryption and then back to check each state.
    auto* classic = Child<QCheckBox>(&main, "ClassicFormat");
    EXPECT_FALSE(classic->isChecked()) << "new files are strong unless asked";
    EXPECT_TRUE(classic->isEnabled());
    Child<QRadioButton>(&main, "Option2")->setChecked(true);
    EXPECT_FALSE(classic->isEnabled()) << "the format is for encryption only";
    Child<QRadioButton>(&main, "FolderEncryption")->setChecked(true);
    EXPECT_FALSE(classic->isEnabled()) << "folders are written strong";
    Child<QRadioButton>(&main, "Encryption")->setChecked(true);
    EXPECT_TRUE(classic->isEnabled());
    EXPECT_EQ(classic->toolTip(), classic->accessibleDescription()) << "the check box says why it is weaker";
    EXPECT_TRUE(classic->toolTip().contains("can be found from the file alone"));
    // Tab goes as the eye reads: the options, the check box, then the
    // buttons from left to right.
    QStringList tabs;
    // Follows the focus chain from Encryption until it comes round to Encryption again, keeping
    // only widgets that take Tab focus, so the frame and the picture drop out.
    QWidget* at = Child<QWidget>(&main, "Encryption");
    do {
        if (at->focusPolicy() & Qt::TabFocus)
            tabs << at->objectName();
        at = at->nextInFocusChain();
    } while (at != Child<QWidget>(&main, "Encryption"));
    EXPECT_EQ(tabs, (QStringList{"Encryption", "Option2", "FolderEncryption", "ClassicFormat", "Command3", "CmdOK",
                                 "CmdQuit"}));

    frmSplash splash;
    // The splash has a fixed, frameless size.
    EXPECT_EQ(splash.size(), QSize(246, 208));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Child<QLabel>(&splash, "Label1")->text(), "Press Any Key To Continue ...");
    EXPECT_EQ(Child<QLabel>(&splash, "Label1")->geometry(), QRect(32, 176, 193, 17));
    EXPECT_EQ(Child<QLabel>(&splash, "Picture1")->geometry(), QRect(0, 0, 241, 161));

    Validation validation(random);
    // Prepare sets the prompt by format (10 to 40 for classic, 10 to 128 for strong) while the
    // layout stays the same.
    validation.Prepare(FileFormat::Classic);
    // The line naming the job takes the top row; the rest sits one row lower.
    ExpectLayout(&validation, {312, 127}, "Coffrix Password Validation",
                 {{"JobLine", {16, 8, 281, 17}},
                  {"Text1", {16, 52, 281, 25}},
                  {"Label1", {16, 28, 297, 17}},
                  {"CmdOk", {136, 92, 81, 25}},
                  {"CmdCancel", {224, 92, 81, 25}}});
    EXPECT_EQ(Child<QLabel>(&validation, "Label1")->text(), "Please enter your password [10 to 40 characters]:");
    validation.Prepare(FileFormat::Strong);
    EXPECT_EQ(Child<QLabel>(&validation, "Label1")->text(), "Please enter your password [10 to 128 characters]:")
        << "a strong file's password may be longer";
    // Ok stays disabled while the password box is empty.
    EXPECT_FALSE(Child<QPushButton>(&validation, "CmdOk")->isEnabled()) << "Ok starts disabled";

    DelayForm delay;
    ExpectLayout(&delay, {233, 137}, "Coffrix 6",
                 {{"Label1", {8, 8, 217, 33}},
                  {"PB1", {8, 48, 217, 17}},
                  {"StageLine", {8, 70, 217, 30}},
                  {"CmdCancel", {76, 104, 81, 25}}});
    EXPECT_EQ(Child<QPushButton>(&delay, "CmdCancel")->text(), "Cancel");
    EXPECT_EQ(Child<QLabel>(&delay, "Label1")->text(), "One Moment");
    EXPECT_EQ(delay.cursor().shape(), Qt::WaitCursor);

    // The page height is read first because the Help window's height and Ok's place follow from
    // it.
    Help help;
    // The page's box grows from its designed 161 px to the page's height
    // (HelpShowsItsWholePage...); Ok and the foot keep their gaps below it.
    const int page = Child<QWidget>(&help, "Text1")->height();
    EXPECT_GE(page, 161);
    // With the designed page of 161, Ok sits at y 176 (161 + 15) and the window is 210 high (161 +
    // 49): 8 above the page, a 15 gap, the 25-pixel button and 9 below.
    ExpectLayout(&help, {312, page + 49}, "Coffrix - Help",
                 {{"Text1", {8, 8, 297, page}}, {"CmdOk", {112, page + 15, 81, 25}}});
}

// Every visible or focusable control in every window must have a non-empty accessible name.
TEST(Accessibility, EveryControlHasAName)
{
    EveryWindow windows;
    for (QWidget* window : windows.All()) {
        const std::string windowName = window->objectName().toStdString();
        QAccessibleInterface* self = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(self, nullptr) << windowName;
        // QDialog subclasses must report the Dialog role and other windows the Window role; an
        // empty title is read as the name "Coffrix".
        EXPECT_EQ(self->role(), qobject_cast<QDialog*>(window) ? QAccessible::Dialog : QAccessible::Window)
            << windowName;
        const QString title = window->windowTitle().isEmpty() ? QStringLiteral("Coffrix") : window->windowTitle();
        EXPECT_EQ(self->text(QAccessible::Name), title) << windowName;

        for (QWidget* control : window->findChildren<QWidget*>()) {
            // Parts Qt builds inside its own widgets (a text box's viewport
            // and scroll bars) are read through the widget they belong to.
            bool part = false;
            // Walks up from the control to the window, marking it as a part when any widget on the
            // way has a name starting with qt_.
            for (QWidget* w = control; w != window; w = w->parentWidget())
                part = part || w->objectName().startsWith(QLatin1String("qt_"));
            // Hidden controls that cannot take focus are skipped; a hidden control that can take
            // focus must still be named.
            if (part || (!control->isVisibleTo(window) && control->focusPolicy() == Qt::NoFocus))
                continue;
            const std::string where = windowName + "." + control->objectName().toStdString();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(iface, nullptr) << where;
            EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty()) << where << " has no accessible name";
            if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                // A button's name is its simplified text, so "Encrypt a File" is read aloud
                // exactly as shown.
                EXPECT_EQ(iface->text(QAccessible::Name), button->text().simplified()) << where << " reads as its text";
            }
        }
    }

    struct Named {
        QWidget* window;
        const char* control;
        QString name;
    };
    // The validation window here was never prepared, yet its box must still carry the
    // 128-character prompt as its name.
    for (const Named& n : {Named{&windows.validation, "Text1", "Please enter your password [10 to 128 characters]:"},
                           Named{&windows.delay, "PB1", "Progress"},
                           Named{&windows.help, "Text1", "Help"}}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Child<QWidget>(n.window, n.control));
        EXPECT_EQ(iface->text(QAccessible::Name), n.name) << n.control;
    }
    // The buddy link is how the label's text reaches the password box.
    EXPECT_EQ(Child<QLabel>(&windows.validation, "Label1")->buddy(), Child<QWidget>(&windows.validation, "Text1"))
        << "the label leads to the password box";
}

TEST(Fonts, ClassicFontsFallBackToLiberationSans)
{
    // Each classic font must resolve to its own family when it is installed, and to Liberation
    // Sans otherwise; the point size must come through unchanged, so 8.25 stays 8.25.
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
    // Each closer gets a fresh set of windows, so nothing from the first pass carries into the
    // second.
    for (const auto& [how, close] : closers) {
        SCOPED_TRACE(how);
        EveryWindow windows;
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

        windows.main.show();
        close(&windows.main);
        EXPECT_EQ(windows.desktop.ended, 1) << "the main window's close is Exit";

        // The main window is hidden first, so a dialog's close is the last visible window closing,
        // and the spy checks that this does not quit.
        windows.main.hide();
        windows.validation.show();
        // Eighteen characters are typed, and the Length check below expects all 18 to remain after
        // the close.
        QTest::keyClicks(Child<QLineEdit>(&windows.validation, "Text1"), "typed, then closed");
        close(&windows.validation);
        EXPECT_FALSE(windows.validation.isVisible());
        EXPECT_EQ(windows.validation.result(), QDialog::Rejected) << "the password dialog's close is Cancel";
        EXPECT_EQ(Child<PasswordBox>(&windows.validation, "Text1")->Length(), 18) << "what was typed stays";
        EXPECT_EQ(lastClosed.count(), 0) << "with the main window hidden, the program must not quit";

        windows.help.show();
        close(&windows.help);
        EXPECT_FALSE(windows.help.isVisible());
        EXPECT_EQ(windows.help.result(), QDialog::Accepted) << "Help's close is Ok";
    }
}

// A picture with an @2x twin must load the twin at any ratio above 1, while a picture without one
// keeps its own pixels; either way it is drawn at 10x8.
TEST(Pictures, DoubleResolutionTwinWhereThereIsOne)
{
    Folder folder;
    const auto save = [&](const char* name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        ASSERT_TRUE(image.save(folder.Path(name)));
    };
    save("pic.png", {10, 8});
    save("pic@2x.png", {20, 16});
    save("lone.png", {10, 8});

    struct Case {
        const char* file;
        qreal ratio;
        QSize pixels;
        qreal pixmapRatio;
    };
    // At 1.5 the 20x16 twin is chosen with ratio 2, not scaled to 1.5; lone.png at 2.0 has no twin
    // and so stays 10x8 at ratio 1.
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
        // Whether doubled or not, the shown picture takes up the plain file's pixel size in
        // device-independent units.
        EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(QPixmap(file).size())) << file.toStdString();
    }
}
