// The main window with several files at once: dropped or chosen together,
// one password for all (asked about when the files mix the formats), each
// file's outcome told, and a wrong password for the first ending the
// program as for one.
#include "tests/windows/WindowTestBase.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>

using namespace coffrix;
using namespace coffrix::test;

TEST_F(MainWindowJobs, DroppedFilesGoToTheirJobsWithOnePassword)
{
    folder.Write("a.txt", PseudoText(10'000, 32));
    folder.Write("b.txt", "another file");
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

    drop({QUrl("https://example.invalid/a.txt")});
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("files on this computer"));
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt", "b.txt"})) << "refused drops touch nothing";

    int asked = 0;
    AnswerPasswords({kPassword, kPassword}, [&](QWidget*) { ++asked; });
    drop({QUrl::fromLocalFile(folder.Path("a.txt")), QUrl::fromLocalFile(folder.Path("b.txt"))});
    EXPECT_EQ(asked, 2) << "one password, typed twice, for both";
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
    folder.Write("two.txt.vlt", MakeVlt(QByteArray("not a gzip stream")));
    ChooseDecrypt();
    desktop.answers = {folder.Path("one.txt.vlt") + "\n" + folder.Path("two.txt.vlt") + "\n"
                       + folder.Path("three.txt.vlt")};
    desktop.replies = {true};  // the damaged one is classic: one password for both formats
    int asked = 0;
    AnswerPasswords({kPassword}, [&](QWidget*) { ++asked; });
    auto shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(asked, 1) << "one password for all three";
    EXPECT_EQ(folder.Entries(), (QStringList{"one.txt", "three.txt", "two.txt.vlt"}))
        << "the damaged one kept, the others restored";
    EXPECT_TRUE(shown->captions.contains("Decrypting File \u2014 File 2 of 3")) << shown->captions.join(", ").toStdString();
    ASSERT_EQ(desktop.messages.size(), 1u) << "the failure, with its reason";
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
    AnswerPasswords({"not the password at all"});
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "*** Invalid Password ***");
    EXPECT_EQ(desktop.ended, 1) << "the program ends";
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    EXPECT_TRUE(folder.Read("a.txt.vlt") == a && folder.Read("b.txt.vlt") == b) << "nothing touched";
}

TEST_F(MainWindowJobs, ABatchMixingTheFormatsIsAskedAboutOnceAndNoIsTheAnswerByDefault)
{
    folder.Write("old.txt", "written for an older program");
    folder.Write("new.txt", "written for this one");
    ASSERT_TRUE(Encrypt(folder.Path("old.txt"), TwoThreads(), {}, FileFormat::Classic).Succeeded());
    ASSERT_TRUE(Encrypt(folder.Path("new.txt")).Succeeded());
    const QString both = folder.Path("old.txt.vlt") + "\n" + folder.Path("new.txt.vlt");
    ChooseDecrypt();
    desktop.answers = {both};
    ClickOk();  // no answer given: No
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("1 in the classic format and 1 in the strong one"))
        << desktop.questions[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), (QStringList{"new.txt.vlt", "old.txt.vlt"})) << "No leaves both, and asks no password";
    EXPECT_TRUE(desktop.messages.empty());

    desktop.replies = {true};
    desktop.answers = {both};
    int questionsBeforePassword = -1;
    AnswerPasswords({kPassword},
                    [&](QWidget*) { questionsBeforePassword = static_cast<int>(desktop.questions.size()); });
    ClickOk();
    EXPECT_EQ(questionsBeforePassword, 2) << "asked once more, before the password";
    EXPECT_EQ(desktop.questions.size(), 2u) << "once for the batch, not for each file";
    EXPECT_EQ(folder.Entries(), (QStringList{"new.txt", "old.txt"}));
}
