// The main window with several files at once: dropped or chosen together,
// one password for all (asked about when the files mix the formats), each
// file's outcome told, a wrong password for the first ending the program as
// for one, two files that would come to one name refused, batches larger
// than the process's open files, and files to encrypt and to decrypt
// given together.
#include "tests/windows/WindowTestBase.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QRegularExpression>
#include <QUrl>

#include <sys/resource.h>

using namespace coffrix;
using namespace coffrix::test;

TEST_F(MainWindowJobs, DroppedFilesGoToTheirJobsWithOnePassword)
{
    folder.Write("a.txt", PseudoText(10'000, 32));
    folder.Write("b.txt", "another file");
    // Each drop sends a drag-enter and then a drop carrying the same mime data straight to the
    // main window. The lambda owns that data and deletes it once both events are sent, then waits
    // 50 ms.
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

    // A URL with no local path is refused with one message about files on this computer, and the
    // folder's two entries stay as they were.
    drop({QUrl("https://example.invalid/a.txt")});
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("files on this computer"));
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt", "b.txt"})) << "refused drops touch nothing";

    int asked = 0;
    // The callback counts the password dialogs. Two dialogs for two files means one entry and its
    // confirmation for the whole batch, not a password per file.
    AnswerPasswords({kPassword, kPassword}, [&](QWidget*) { ++asked; });
    drop({QUrl::fromLocalFile(folder.Path("a.txt")), QUrl::fromLocalFile(folder.Path("b.txt"))});
    EXPECT_EQ(asked, 2) << "one password, typed twice, for both";
    // The one message is still the earlier refusal; the successful batch adds none.
    EXPECT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->text(), "All 2 files are now protected.");
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MainWindowJobs, SeveralFilesTakeOnePasswordAndEachSaysHowItWent)
{
    // Three .vlt files chosen at once: the second is damaged.
    for (const char* name : {"one.txt", "three.txt"}) {
        folder.Write(name, PseudoText(200'000, 72));
        ASSERT_TRUE(Encrypt(folder.Path(name)).Succeeded());
    }
    // two.txt.vlt wraps bytes that cannot be unpacked, so it is the one file of the three that
    // fails.
    folder.Write("two.txt.vlt", MakeVlt(QByteArray("not a gzip stream")));
    ChooseDecrypt();
    // FakeDesktop::OpenFiles takes one answer per call and splits it on newlines, so this single
    // answer is the three-file choice.
    desktop.answers = {folder.Path("one.txt.vlt") + "\n" + folder.Path("two.txt.vlt") + "\n"
                       + folder.Path("three.txt.vlt")};
    desktop.replies = {true};  // the damaged one is classic: one password for both formats
    int asked = 0;
    AnswerPasswords({kPassword}, [&](QWidget*) { ++asked; });
    // CaptionsSeen filters every application event from construction until it is destroyed,
    // recording each new title of the progress window; it must live through ClickOk.
    auto shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(asked, 1) << "one password for all three";
    EXPECT_EQ(folder.Entries(), (QStringList{"one.txt", "three.txt", "two.txt.vlt"}))
        << "the damaged one kept, the others restored";
    // A caption naming file 2 of 3 shows that each file is counted as the batch reaches it.
    EXPECT_TRUE(shown->captions.contains("Decrypting File \u2014 File 2 of 3")) << shown->captions.join(", ").toStdString();
    ASSERT_EQ(desktop.messages.size(), 1u) << "the failure, with its reason";
    EXPECT_TRUE(desktop.messages[0].text.startsWith("1 of 3 files was not done:"));
    EXPECT_TRUE(desktop.messages[0].text.contains("two.txt.vlt")) << desktop.messages[0].text.toStdString();
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->text(), "2 of 3 files are restored; the others are as they were.");
    // A failed file inside a batch is reported, but it does not end the program the way a wrong
    // password does.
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
    // Only the first dialog gets an answer: the wrong password ends the run before any second file
    // is asked about.
    AnswerPasswords({"not the password at all"});
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "*** Invalid Password ***");
    EXPECT_EQ(desktop.ended, 1) << "the program ends";
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    // A byte comparison with the copies read before the run shows that neither container was
    // rewritten.
    EXPECT_TRUE(folder.Read("a.txt.vlt") == a && folder.Read("b.txt.vlt") == b) << "nothing touched";
}

TEST_F(MainWindowJobs, TwoFilesThatWouldComeToOneNameAreRefusedBeforeThePassword)
{
    folder.Write("a", PseudoText(20'000, 74));
    ASSERT_TRUE(Encrypt(folder.Path("a")).Succeeded());
    folder.Write("A", PseudoText(30'000, 75));
    ASSERT_TRUE(Encrypt(folder.Path("A")).Succeeded());
    // After the rename the two containers differ only in the case of their extension, so both
    // would restore to the name "a".
    ASSERT_TRUE(QFile::rename(folder.Path("A.vlt"), folder.Path("a.VLT")));
    // A fresh plain "a" is the existing file that both restores would replace; it must come
    // through unchanged.
    folder.Write("a", "an older a");
    const QByteArray first = folder.Read("a.vlt"), second = folder.Read("a.VLT");
    ChooseDecrypt();
    desktop.answers = {folder.Path("a.vlt") + "\n" + folder.Path("a.VLT")};
    desktop.replies = {true, true};  // were they asked, both would replace a
    // Counts the password dialogs shown, and cancels them.
    struct Shows : QObject {
        int validation = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == "Validation") {
                ++validation;
                auto* cancel = Child<QPushButton>(static_cast<QWidget*>(watched), "CmdCancel");
                QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
            }
            // Returning false lets each event go on to its target unchanged.
            return false;
        }
    } shows;
    // The filter is installed only for ClickOk and removed before the expectations are checked.
    qApp->installEventFilter(&shows);
    ClickOk();
    qApp->removeEventFilter(&shows);
    EXPECT_EQ(shows.validation, 0) << "no password asked for";
    ASSERT_EQ(desktop.messages.size(), 1u);
    // Both files are refused, not only the second of the pair.
    EXPECT_TRUE(desktop.messages[0].text.startsWith("2 of 2 files were not done:")) << desktop.messages[0].text.toStdString();
    EXPECT_TRUE(desktop.messages[0].text.contains("a.VLT would be restored to it as well"));
    EXPECT_EQ(folder.Entries(), (QStringList{"a", "a.VLT", "a.vlt"}));
    EXPECT_TRUE(folder.Read("a") == "an older a" && folder.Read("a.vlt") == first && folder.Read("a.VLT") == second);
}

// A batch holds the descriptors of the file at work only: many more files
// than the process may keep open are all done.
TEST_F(MainWindowJobs, ABatchOfMoreFilesThanMayBeOpenAtOnceIsDone)
{
    const int total = 150;
    QStringList chosen;
    for (int i = 0; i < total; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        folder.Write(name, QByteArray("small file ") + QByteArray::number(i));
        chosen << folder.Path(name);
    }
    // The entries of /proc/self/fd are the descriptors open at this moment, counted before the
    // limit is lowered.
    const auto open = QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // The soft limit leaves 60 descriptors of headroom. If 20 are open, the limit becomes 80,
    // while 150 files held open together would need 170; the batch passes only if each file's
    // descriptors are released before the next.
    lowered.rlim_cur = static_cast<rlim_t>(open + 60);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Ticking ClassicFormat brings up the classic-format question that the single reply answers.
    Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(true);
    ChooseEncrypt();
    desktop.answers = {chosen.join('\n')};
    desktop.replies = {true};  // the classic format's risk, named before the confirmation
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    ::setrlimit(RLIMIT_NOFILE, &before);
    // The message text is streamed only when one exists, so an empty list is never indexed.
    EXPECT_TRUE(desktop.messages.empty()) << (desktop.messages.empty() ? "" : desktop.messages[0].text.toStdString());
    EXPECT_EQ(folder.Entries().filter(QRegularExpression("\\.vlt$")).size(), total);
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->text(), QStringLiteral("All %1 files are now protected.").arg(total));
}

TEST_F(MainWindowJobs, ABatchMixingTheFormatsIsAskedAboutOnceAndNoIsTheAnswerByDefault)
{
    folder.Write("old.txt", "written for an older program");
    folder.Write("new.txt", "written for this one");
    // old.txt is written in the classic format and new.txt in the default strong one, so the batch
    // mixes the two.
    ASSERT_TRUE(Encrypt(folder.Path("old.txt"), TwoThreads(), {}, FileFormat::Classic).Succeeded());
    ASSERT_TRUE(Encrypt(folder.Path("new.txt")).Succeeded());
    const QString both = folder.Path("old.txt.vlt") + "\n" + folder.Path("new.txt.vlt");
    ChooseDecrypt();
    desktop.answers = {both};
    ClickOk();  // no answer given: No
    // One question covers the whole batch, and with no reply queued FakeDesktop::Ask answers No.
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("1 in the classic format and 1 in the strong one"))
        << desktop.questions[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), (QStringList{"new.txt.vlt", "old.txt.vlt"})) << "No leaves both, and asks no password";
    EXPECT_TRUE(desktop.messages.empty());

    // The answers are refilled because the first OpenFiles call used up the only entry.
    desktop.replies = {true};
    desktop.answers = {both};
    // -1 marks that no password dialog opened; the callback records how many questions had been
    // asked by the time one did.
    int questionsBeforePassword = -1;
    AnswerPasswords({kPassword},
                    [&](QWidget*) { questionsBeforePassword = static_cast<int>(desktop.questions.size()); });
    ClickOk();
    // Two questions means one from each round, and this round's question came before its password.
    EXPECT_EQ(questionsBeforePassword, 2) << "asked once more, before the password";
    EXPECT_EQ(desktop.questions.size(), 2u) << "once for the batch, not for each file";
    EXPECT_EQ(folder.Entries(), (QStringList{"new.txt", "old.txt"}));
}

// Files to encrypt and to decrypt given together are two runs: a job
// cancelled stops the other run too, while a password cancelled leaves out
// its own run alone, since its dialog named it.
TEST_F(MainWindowJobs, InAMixedStartACancelledJobStopsTheRestAndACancelledPasswordItsOwnRun)
{
    const QString pw = kPassword;
    struct Case {
        const char* why;
        QStringList entries;  // "" cancels the dialog
        bool cancelJob;       // Esc on the progress window of the first run
        QStringList lines;    // the dialogs' lines
        QStringList after;
        QString news;
    };
    // In the first case both dialogs belong to the encryption run, and Escape stops its job, so
    // b.txt.vlt is never decrypted. In the second case the empty entry cancels the encryption
    // password, and the decryption still asks for its own and restores b.txt.
    const Case cases[] = {
        {"the job to encrypt cancelled", {pw, pw}, true, {"Encrypting big.bin", "Encrypting big.bin"},
         {"b.txt.vlt", "big.bin"}, "Cancelled: big.bin was not changed."},
        {"the password to encrypt cancelled", {"", pw}, false, {"Encrypting big.bin", "Decrypting b.txt.vlt"},
         {"b.txt", "big.bin"}, "b.txt is restored; b.txt.vlt was removed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case works in its own Folder, so no files carry over from one case to the next.
        Folder here;
        // big.bin is large, so its job shows a progress window that the Escape can reach.
        here.Write("big.bin", RandomBytes(30'000'000, 25));
        here.Write("b.txt", "to be restored");
        ASSERT_TRUE(Encrypt(here.Path("b.txt")).Succeeded());
        QStringList lines;
        AnswerPasswords(c.entries, [&](QWidget* dialog) {
            lines << Child<QLabel>(dialog, "JobLine")->text();
            // The Escape is queued when the confirmation opens; PressEscapeOnTheProgressWindow
            // keeps retrying until the progress window is visible.
            if (c.cancelJob && dialog->windowTitle() == "Coffrix Password Confirmation")
                QTimer::singleShot(0, &PressEscapeOnTheProgressWindow);
        });
        main->OpenFiles({QFile::encodeName(here.Path("big.bin")), QFile::encodeName(here.Path("b.txt.vlt"))});
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(here.Entries(), c.after);
        // JobNews is checked through its accessible name rather than its visible text.
        EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->accessibleName(), c.news);
        EXPECT_TRUE(desktop.messages.empty());
        EXPECT_TRUE(main->isVisible());
    }
}
