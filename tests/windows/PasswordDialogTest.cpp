// The password dialog: its rules for each format, what it shows and reads
// out, the job it names, Enter, Ok and Cancel.
#include "tests/windows/WindowTestBase.h"
#include "ui/PasswordBox.h"
#include "ui/Validation.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <iostream>
#include <optional>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Fixture for the dialog tests: it holds one Validation dialog built on the base's random source,
// and Open shows it, first applying a format's rule when one is given.
class PasswordDialog : public WindowTest {
protected:
    // Shows the dialog, set for `rule` if one is given.
    void Open(std::optional<FileFormat> rule = std::nullopt)
    {
        // Without a rule the dialog keeps the one it was built with; the Cancel test expects that
        // one to build Strong keys.
        if (rule)
            dialog.Prepare(*rule);
        dialog.show();
    }

    // Built with the fixture's random source; each test gets a fresh dialog.
    Validation dialog{random};
};

}  // namespace

TEST_F(PasswordDialog, OkFollowsTheLengthAndTheBoxTakesAtMost40)
{
    // The classic rule enables Ok from 10 characters on: 9 keeps it disabled, the tenth enables
    // it, and Backspace back to 9 disables it again.
    Open(FileFormat::Classic);
    auto* text = Child<PasswordBox>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");

    QTest::keyClicks(text, "123456789");
    EXPECT_FALSE(ok->isEnabled()) << "9 characters";
    QTest::keyClicks(text, "0");
    EXPECT_TRUE(ok->isEnabled()) << "10 characters";
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled()) << "back to 9";

    // Nine characters are already in the box, so only 31 of these 40 fit; the last 9 are dropped,
    // leaving 40.
    QTest::keyClicks(text, QString(40, 'x'));
    EXPECT_EQ(text->Length(), 40) << "a 41st character cannot be typed";
    EXPECT_EQ(text->displayText(), QString(40, '+')) << "every character shows as +";
}

TEST_F(PasswordDialog, CharactersOutsideTheRuleAreKeptOutAndSaidSo)
{
    // Opened without a rule; each case below prepares its own format.
    Open();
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
    // In each classic case the refused characters vanish and the ten others are kept, so the
    // password still has its full length; characters the rule can hold pass with no note.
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
    // The one dialog and box serve every case, so each case first resets what the previous one
    // left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialog.Prepare(c.format);
        // Wipe drops the previous case's characters, so the bytes compared are this case's alone.
        text->Wipe();
        // Hiding the note first means its visibility afterwards shows whether this case raised it.
        note->hide();
        TypeUnicode(text, c.typed);
        EXPECT_EQ(typed(), c.taken);
        // One '+' per kept character, so refused characters leave no trace on screen either.
        EXPECT_EQ(text->displayText(), QString(text->Length(), '+'));
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note);
        }
    }
    // A character beyond the Basic Multilingual Plane is one character.
    dialog.Prepare(FileFormat::Strong);
    text->Wipe();
    text->Type(QString::fromUtf8("ten chars \U0001F511"));
    // The key sign takes two UTF-16 units in a QString, but Length counts it once: 10 + 1 = 11.
    EXPECT_EQ(text->Length(), 11);
    EXPECT_EQ(typed(), "ten chars \xf0\x9f\x94\x91");
    // A code point Unicode leaves unassigned is kept out of a new password
    // only: one that opens files is taken as it was made.
    for (const PasswordUse use : {PasswordUse::NewFile, PasswordUse::ExistingFile}) {
        // Both passes use the first entry; only the use differs.
        dialog.Prepare(FileFormat::Strong, Validation::Entry::First, use);
        text->Wipe();
        text->Type(QString::fromUtf8("not yet \u0378 assigned"));
        // For a new file the unassigned code point is removed, leaving two spaces side by side;
        // for an existing file its bytes stay.
        EXPECT_EQ(typed(), use == PasswordUse::NewFile ? "not yet  assigned" : "not yet \xcd\xb8 assigned");
    }
}

TEST_F(PasswordDialog, EnterMovesToOkAndASecondEnterConfirms)
{
    // Classic rule, so Ok enables at 10 characters.
    Open(FileFormat::Classic);
    // The dialog is made the active window so focus moves deliver focus-in events, which the watch
    // below relies on.
    QApplication::setActiveWindow(&dialog);
    auto* text = Child<QLineEdit>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");
    text->setFocus();

    // Five characters keep Ok disabled.
    QTest::keyClicks(text, "short");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), text) << "with Ok disabled, Enter is swallowed and the focus stays";
    EXPECT_TRUE(dialog.isVisible());

    // 5 + 8 = 13 characters now, enough to enable Ok.
    QTest::keyClicks(text, "-enough!");
    Qt::FocusReason reason = Qt::NoFocusReason;
    // Installed before Enter so it records the reason of the focus-in Ok receives; the unique_ptr
    // removes it at the end of the test.
    std::unique_ptr<QObject> focusWatch(WatchFocusIn(ok, &reason));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(dialog.focusWidget(), ok) << "Enter moves the focus to Ok";
    EXPECT_EQ(reason, Qt::TabFocusReason) << "as the keyboard moves it";
    EXPECT_TRUE(ShowsFocusFrame(ok)) << "and Ok shows its focus frame";
    EXPECT_TRUE(dialog.isVisible()) << "without confirming";
    EXPECT_EQ(Child<PasswordBox>(&dialog, "Text1")->Length(), 13);

    // The key goes to Ok itself, now the focus widget.
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible()) << "Enter on Ok presses it";
    // ASSERT stops the test here if no password was taken.
    std::optional<JobPassword> taken = dialog.TakePassword();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->SameAs(PasswordFor(FileFormat::Classic, "short-enough!")))
        << "Ok builds the keys of the typed password";
    EXPECT_TRUE(text->text().isEmpty()) << "and empties the box";
    // With the box emptied, Ok is disabled again.
    EXPECT_FALSE(ok->isEnabled());
}

TEST_F(PasswordDialog, CancelKeepsTheTypedTextForNextTime)
{
    // Opened without a rule, so the keys compared at the end are those of the Strong format.
    Open();
    auto* text = Child<QLineEdit>(&dialog, "Text1");
    auto* ok = Child<QPushButton>(&dialog, "CmdOk");

    QTest::keyClicks(text, "twelve chars");
    QTest::mouseClick(Child<QPushButton>(&dialog, "CmdCancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "Cancel abandons the job";

    // Shown again, the 12 kept characters are still there, masked.
    dialog.show();
    EXPECT_EQ(text->displayText(), QString(12, '+'));
    EXPECT_FALSE(ok->isEnabled()) << "Ok stays disabled until the text changes";
    QTest::keyClicks(text, "!");
    EXPECT_TRUE(ok->isEnabled());
    // One more character makes 12 + 1 = 13, so the keys are built from "twelve chars!".
    QTest::mouseClick(ok, Qt::LeftButton);
    std::optional<JobPassword> taken = dialog.TakePassword();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->SameAs(PasswordFor(FileFormat::Strong, "twelve chars!"))) << "typing goes on from the kept text";
}

TEST(Accessibility, ThePasswordIsNeverReadOut)
{
    // Not a fixture test: it builds its own random source and dialog.
    Random random;
    Validation dialog(random);
    dialog.show();
    auto* box = Child<PasswordBox>(&dialog, "Text1");
    // Only the characters tested at the end matter; '+' is not among them, so the mask itself
    // passes.
    const QString password = QStringLiteral("QZJX#9%QZJX");
    QTest::keyClicks(box, password);
    ASSERT_EQ(box->Length(), password.size());
    EXPECT_EQ(box->text(), QString(password.size(), '+')) << "the box's own text holds no character of it";

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(iface, nullptr);
    QStringList said = {iface->text(QAccessible::Name), iface->text(QAccessible::Description),
                        iface->text(QAccessible::Value), iface->text(QAccessible::Help)};
    // Besides the four texts above, every reading the text interface offers is gathered: the whole
    // text, the selection after selectAll, and at each offset the text at, before and after it for
    // every boundary kind.
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        const int count = text->characterCount();
        said << text->text(0, count);
        box->selectAll();
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        said << text->text(start, end);
        // Offsets run up to count inclusive, so the position after the last character is read too.
        for (int offset = 0; offset <= count; ++offset) {
            for (auto unit : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                              QAccessible::NoBoundary}) {
                said << text->textAtOffset(offset, unit, &start, &end)
                     << text->textBeforeOffset(offset, unit, &start, &end)
                     << text->textAfterOffset(offset, unit, &start, &end);
            }
        }
    }
    // No gathered string may contain any character of the password, anywhere.
    for (const QString& s : said) {
        for (const QChar c : QStringLiteral("QZJX#9%"))
            EXPECT_FALSE(s.contains(c)) << "accessible text gives away the password: " << s.toStdString();
    }
}

TEST(Fonts, ThePasswordBoxShowsAll40Characters)
{
    Random random;
    Validation dialog(random);
    // The classic rule with its 40-character limit, so the box must show the full masked password.
    dialog.Prepare(FileFormat::Classic);
    dialog.show();
    auto* box = Child<QLineEdit>(&dialog, "Text1");
    const QFontInfo font(box->font());
    // The text is drawn inside the frame, less Qt's 2-pixel margin each side.
    QStyleOptionFrame frame;
    frame.initFrom(box);
    frame.rect = box->contentsRect();
    // A box without a frame has no frame width to take off.
    frame.lineWidth = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box) : 0;
    const QMargins margins = box->textMargins();
    const int inner = box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width()
                      - margins.left() - margins.right() - 2 * 2;
    QTest::keyClicks(box, QString(40, 'x'));
    // Width the 40 '+' take in the box's font, compared with the room left inside.
    const int needed = box->fontMetrics().horizontalAdvance(box->displayText());
    // Printed so a failing run shows the font and both widths.
    std::cout << "password box: " << font.family().toStdString() << " " << font.pointSizeF() << " pt, 40 '+' take "
              << needed << " px of " << inner << " px (contents " << box->contentsRect().width() << " px)\n";
    EXPECT_EQ(box->displayText(), QString(40, '+'));
    EXPECT_LE(needed, inner);
}

// Each password dialog names its job, in both entries of a new file's
// password; files to encrypt and to decrypt given together are asked a
// password for each, and the main window's line then tells of both.
TEST_F(MainWindowJobs, ThePasswordDialogNamesItsJobAndTheLineTellsEveryRun)
{
    // 17 + 120 + 10 = 147 characters, long enough that the job line has to cut it.
    const QString longName = "quarterly-report-" + QString(120, 'x') + "-final.txt";
    const QString pw = kPassword;
    struct Case {
        const char* why;
        QStringList files;              // a name ending in .vlt is made from a file of the name without it
        std::optional<JobMode> chosen;  // through Ok in this mode; none: given to the program
        bool classic;
        QStringList entries;
        QStringList lines;  // each dialog's line, whole
        QString news;       // the main window's line, whole
        QString newsShown;  // as shown, if not whole
    };
    const Case cases[] = {
        {"one file to encrypt", {"report.txt"}, JobMode::Encrypt, false, {pw, pw},
         {"Encrypting report.txt", "Encrypting report.txt"}, "report.txt is now protected as report.txt.vlt.", {}},
        {"several files to decrypt", {"a.txt.vlt", "b.txt.vlt", "c.txt.vlt"}, JobMode::Decrypt, false, {pw},
         {"Decrypting 3 files"}, "All 3 files are restored.", {}},
        {"one file in the classic format", {"report.txt"}, JobMode::Encrypt, true, {pw, pw},
         {"Encrypting report.txt in the Coffrix 6 format (weaker)",
          "Encrypting report.txt in the Coffrix 6 format (weaker)"},
         "report.txt is now protected as report.txt.vlt.", {}},
        {"several in the classic format", {"a.txt", "b.txt"}, JobMode::Encrypt, true, {pw, pw},
         {"Encrypting 2 files in the Coffrix 6 format (weaker)", "Encrypting 2 files in the Coffrix 6 format (weaker)"},
         "All 2 files are now protected.", {}},
        {"a long name, cut to fit", {longName}, JobMode::Encrypt, false, {pw, pw},
         {"Encrypting " + longName, "Encrypting " + longName}, longName + " is now protected as " + longName + ".vlt.",
         {}},
        {"files to encrypt and to decrypt, given together", {"photo.raw", "b.txt.vlt"}, std::nullopt, false,
         {pw, pw, pw}, {"Encrypting photo.raw", "Encrypting photo.raw", "Decrypting b.txt.vlt"},
         "photo.raw is now protected as photo.raw.vlt. b.txt is restored; b.txt.vlt was removed.",
         "photo.raw is now protected. b.txt is restored."},
    };
    // Each case gets a fresh folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder here;
        std::vector<QByteArray> given;
        for (const QString& name : c.files) {
            // "a.txt.vlt" gives "a.txt": the plain file is written first and, for a .vlt name,
            // encrypted to make it.
            const QString plain = name.endsWith(".vlt") ? name.chopped(4) : name;
            here.Write(plain, PseudoText(5'000, 40));
            if (name != plain) {
                ASSERT_TRUE(Encrypt(here.Path(plain)).Succeeded());
            }
            // Paths are passed in the file system's encoding, as the program would receive them.
            given.push_back(QFile::encodeName(here.Path(name)));
        }
        if (c.classic)
            desktop.replies = {true};  // the classic format's risk, asked before the confirmation
        // The box is set in every case, so a classic case does not carry over to the next.
        Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(c.classic);
        QStringList lines;
        // Each password dialog that opens gets the next entry and is checked here first; its
        // line's whole text, read from the accessible name, is collected in the order the dialogs
        // open.
        AnswerPasswords(c.entries, [&](QWidget* dialog) {
            auto* line = Child<QLabel>(dialog, "JobLine");
            const QString whole = line->accessibleName();
            lines << whole;
            EXPECT_TRUE(line->isVisible());
            EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width()) << "the line fits";
            // The shown text must equal the whole when it fits; otherwise the name is cut in the
            // middle with an ellipsis, so the start still shows.
            if (line->fontMetrics().horizontalAdvance(whole) <= line->width()) {
                EXPECT_EQ(line->text(), whole);
            } else {
                EXPECT_TRUE(line->text().startsWith("Encrypting quarterly") && line->text().contains(QChar(0x2026)))
                    << "a long name is cut in the middle: " << line->text().toStdString();
            }
            // The tooltip and the dialog's accessible description carry the whole line however it
            // is shown.
            EXPECT_EQ(line->toolTip(), whole);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Description), whole)
                << "read with the dialog as it opens";
            EXPECT_LE(line->geometry().bottom(), Child<QLabel>(dialog, "Label1")->geometry().top())
                << "above the label";
        });
        // With a mode, the job starts through the main window: the mode is chosen, the chooser is
        // answered with the paths joined by newlines, and Ok is pressed; without one the paths go
        // straight to OpenFiles.
        if (c.chosen) {
            c.chosen == JobMode::Encrypt ? ChooseEncrypt() : ChooseDecrypt();
            QStringList chosen;
            for (const QByteArray& path : given)
                chosen << QFile::decodeName(path);
            desktop.answers = {chosen.join('\n')};
            ClickOk();
        } else {
            main->OpenFiles(given);
        }
        // One line per dialog, in order: the mixed case gives two encrypting entries and then one
        // decrypting.
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.back().text.toStdString();
        auto* news = Child<QLabel>(main.get(), "JobNews");
        EXPECT_EQ(news->accessibleName(), c.news);
        EXPECT_EQ(news->toolTip(), c.news);
        // Only the mixed case sets newsShown, where the whole line does not fit.
        if (!c.newsShown.isEmpty()) {
            EXPECT_EQ(news->text(), c.newsShown);
        }
        EXPECT_LE(news->fontMetrics().horizontalAdvance(news->text()), news->width());
        // Cleared so the next case starts with no messages.
        desktop.messages.clear();
    }
}
