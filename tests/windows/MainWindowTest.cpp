// The main window running whole jobs, one file at a time, with the file
// dialog and the message boxes answered by the stand-in desktop: the
// captions of the progress window, the line about the last job, the
// questions, refusals and failures, Cancel, Help and Exit.
#include "tests/windows/WindowTestBase.h"
#include "ui/Help.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QAccessible>

#include <sys/stat.h>

using namespace coffrix;
using namespace coffrix::test;

TEST_F(MainWindowJobs, EncryptThenDecryptAWholeJob)
{
    // The same bytes are compared after the round trip, which shows that decryption restores the
    // file exactly.
    const QByteArray text = PseudoText(400'000, 21);
    folder.Write("notes.txt", text);
    desktop.answers = {folder.Path("notes.txt")};
    bool hiddenDuringJob = false;
    // Encryption reads two entries, the password and then its confirmation; the callback runs as a
    // password dialog opens and records whether the main window is hidden at that moment.
    AnswerPasswords({"a long enough password", "a long enough password"},
                    [&](QWidget*) { hiddenDuringJob = !main->isVisible(); });
    // A fresh CaptionsSeen is made just before each ClickOk, so its list holds only the captions
    // of that one job.
    auto shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(shown->captions,
              (QStringList{"Preparing Key", "Compressing File", "Encrypting File", "Checking File"}));
    EXPECT_TRUE(hiddenDuringJob) << "the main window hides while the password is asked";
    EXPECT_TRUE(desktop.messages.empty());
    // Only the .vlt remains, so a successful encryption removes the plain file.
    EXPECT_EQ(folder.Entries(), QStringList{"notes.txt.vlt"});
    auto* news = Child<QLabel>(main.get(), "JobNews");
    EXPECT_TRUE(news->isVisible());
    EXPECT_EQ(news->text(), "notes.txt is now protected as notes.txt.vlt.") << "a job that succeeds says so";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(news)->text(QAccessible::Name), news->text());
    EXPECT_TRUE(main->isVisible()) << "the main window comes back";
    // Index 0 is the first file-dialog call: the encrypt title, FileKind::Any, and the home folder
    // as the start.
    EXPECT_EQ(desktop.titles.value(0), "Select The File To Encrypt");
    EXPECT_EQ(desktop.kinds.at(0), FileKind::Any);
    EXPECT_EQ(desktop.folders.value(0), QDir::homePath());

    ChooseDecrypt();
    desktop.answers = {folder.Path("notes.txt.vlt")};
    // Decryption asks once, so one entry is enough.
    AnswerPasswords({"a long enough password"});
    shown = std::make_unique<CaptionsSeen>();
    ClickOk();
    EXPECT_EQ(shown->captions,
              (QStringList{"Checking Password", "Decrypting File", "Decompressing", "Checking File"}));
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(folder.Entries(), QStringList{"notes.txt"});
    // EXPECT_TRUE on == avoids the large output EXPECT_EQ would print for 400,000 bytes on
    // failure.
    EXPECT_TRUE(folder.Read("notes.txt") == text);
    EXPECT_EQ(news->text(), "notes.txt is restored; notes.txt.vlt was removed.");
    EXPECT_EQ(desktop.titles.value(1), "Select The File To Decrypt");
    EXPECT_EQ(desktop.kinds.at(1), FileKind::Encrypted);
    // Index 1 is the second dialog call, which starts in the folder that notes.txt was chosen
    // from.
    EXPECT_EQ(desktop.folders.value(1), folder.Path("")) << "the dialog opens where the last file was chosen";
    EXPECT_TRUE(Child<QRadioButton>(main.get(), "Option2")->isChecked()) << "the option stays chosen";
    EXPECT_EQ(desktop.ended, 0);
    ExpectOkFramed();
}

// The first round gives the file dialog no path; the second chooses a file but ends at the
// password dialog.
TEST_F(MainWindowJobs, CancellingTheFileDialogOrThePasswordTouchesNothing)
{
    folder.Write("keep.me", "nothing happens to this file");
    ChooseDecrypt();
    desktop.answers = {""};
    ClickOk();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(Child<QRadioButton>(main.get(), "Option2")->isChecked());
    ExpectOkFramed();

    ChooseEncrypt();
    desktop.answers = {folder.Path("keep.me")};
    // With false as its last argument, TypePassword leaves the dialog unaccepted, so no job runs
    // and keep.me stays as written.
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, "typed then cancelled", false); });
    ClickOk();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(folder.Entries(), QStringList{"keep.me"});
    EXPECT_EQ(folder.Read("keep.me"), QByteArray("nothing happens to this file"));
    EXPECT_TRUE(desktop.messages.empty());
    ExpectOkFramed();
}

// The box is ticked before the folder option is chosen; choosing the folder option disables the
// box but leaves it ticked.
TEST_F(MainWindowJobs, EncryptAFolderAsksForOneFolderAndLeavesTheClassicBoxAside)
{
    folder.Write("keep.me", "nothing happens to this file");
    auto* classic = Child<QCheckBox>(main.get(), "ClassicFormat");
    classic->setChecked(true);
    auto* folderOption = Child<QRadioButton>(main.get(), "FolderEncryption");
    folderOption->setChecked(true);
    EXPECT_FALSE(classic->isEnabled());
    desktop.answers = {""};
    ClickOk();
    // The chooser is asked for a folder, with FileKind::Folder and a folder title.
    EXPECT_EQ(desktop.titles.value(0), "Select The Folder To Encrypt");
    EXPECT_EQ(desktop.kinds.at(0), FileKind::Folder);
    EXPECT_TRUE(main->isVisible()) << "a cancelled chooser changes nothing";
    EXPECT_TRUE(folderOption->isChecked());
    EXPECT_EQ(folder.Entries(), QStringList{"keep.me"});
    EXPECT_TRUE(desktop.messages.empty());
    ExpectOkFramed();

    // The folder chosen goes into one strong .vlt with the box still ticked,
    // and comes back whole.
    ASSERT_TRUE(QDir(folder.Path("")).mkpath("Photos/2026"));
    // Photos holds 2026/beach.jpg and list.txt; the line says 2 files on encryption and 3 items on
    // restore, where the third is the 2026 folder.
    const QByteArray photo = PseudoText(200'000, 23);
    folder.Write("Photos/2026/beach.jpg", photo);
    folder.Write("Photos/list.txt", "beach.jpg");
    desktop.answers = {folder.Path("Photos")};
    AnswerPasswords({"a long enough password", "a long enough password"});
    ClickOk();
    EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.front().text.toStdString();
    EXPECT_EQ(folder.Entries(), (QStringList{"Photos.vlt", "keep.me"}));
    auto* news = Child<QLabel>(main.get(), "JobNews");
    // accessibleName is checked here, which ties what a screen reader hears to the job's result.
    EXPECT_EQ(news->accessibleName(), "Photos is now protected as Photos.vlt (2 files).");

    ChooseDecrypt();
    desktop.answers = {folder.Path("Photos.vlt")};
    AnswerPasswords({"a long enough password"});
    ClickOk();
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(folder.Entries(), (QStringList{"Photos", "keep.me"}));
    EXPECT_TRUE(folder.Read("Photos/2026/beach.jpg") == photo);
    EXPECT_EQ(news->accessibleName(), "Photos is restored with 3 items; Photos.vlt was removed.");
}

TEST_F(MainWindowJobs, AFolderWithWhatCannotBeReadIsProtectedOnlyOnceLeavingThatOutIsAgreedTo)
{
    // faults.unreadableName makes the job treat the entry named private as one it cannot read.
    JobOptions options = TwoThreads();
    options.faults.unreadableName = "private";
    main->SetJobOptions(options);
    Child<QRadioButton>(main.get(), "FolderEncryption")->setChecked(true);
    ASSERT_TRUE(QDir(folder.Path("")).mkpath("Photos/private"));
    folder.Write("Photos/private/diary.txt", "dear diary");
    folder.Write("Photos/beach.jpg", "a photo");
    const QString question = "1 item in Photos cannot be read: private. Leave it out and protect the rest? "
                             "It would stay where it is, not encrypted.";

    desktop.answers = {folder.Path("Photos")};
    // No reply is queued, so the question gets No, and the folder is left as it was.
    ClickOk();
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_EQ(desktop.questions[0].text, question);
    EXPECT_EQ(folder.Entries(), QStringList{"Photos"}) << "No leaves the folder as it was, without a password asked";

    desktop.answers = {folder.Path("Photos")};
    // Yes leaves private out: Photos stays and holds only private, beach.jpg goes into Photos.vlt,
    // and the line counts 1 file.
    desktop.replies = {true};
    AnswerPasswords({"a long enough password", "a long enough password"});
    ClickOk();
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_EQ(folder.Entries(), (QStringList{"Photos", "Photos.vlt"}));
    EXPECT_TRUE(QFile::exists(folder.Path("Photos/private/diary.txt")));
    EXPECT_FALSE(QFile::exists(folder.Path("Photos/beach.jpg")));
    EXPECT_EQ(Child<QLabel>(main.get(), "JobNews")->accessibleName(),
              "Photos is now protected as Photos.vlt (1 file); 1 item that could not be read was left out and "
              "stays: private.");
}

TEST_F(MainWindowJobs, WrongPasswordShowsTheMessageAndEndsTheProgram)
{
    folder.Write("secret", PseudoText(50'000, 22));
    desktop.answers = {folder.Path("secret")};
    AnswerPasswords({"the right password", "the right password"});
    ClickOk();
    // The bytes of secret.vlt are kept so that they can be compared after the failed decryption.
    const QByteArray vlt = folder.Read("secret.vlt");

    ChooseDecrypt();
    desktop.answers = {folder.Path("secret.vlt")};
    // TypePassword with two arguments accepts the dialog, so the wrong password reaches the
    // password check.
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, "the wrong password"); });
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].title, "Error");
    EXPECT_EQ(desktop.messages[0].text, "*** Invalid Password ***");
    // ended counts the times the program was ended; a wrong password ends it once, after the Error
    // box.
    EXPECT_EQ(desktop.ended, 1) << "the program ends";
    EXPECT_EQ(folder.Entries(), QStringList{"secret.vlt"}) << "nothing deleted, nothing created";
    EXPECT_TRUE(folder.Read("secret.vlt") == vlt);
}

TEST_F(MainWindowJobs, AFailedJobSaysWhatHappenedAndTheMainWindowReturns)
{
    // MakeVlt wraps bytes that are not a gzip stream; the failure named is about broken.vlt, and
    // the program goes on since ended stays 0.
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

TEST_F(MainWindowJobs, AJobWhoseThreadCannotStartNamesItsFile)
{
    folder.Write("kept.txt", "kept");
    // Encrypt is called directly, outside the main window, to make kept.txt.vlt, which is then
    // opened with kPassword.
    ASSERT_TRUE(Encrypt(folder.Path("kept.txt")).Succeeded());
    JobOptions options = TwoThreads();
    // With threadsThatStart at 0, no thread of the job can start; the message names the file and
    // puts its whole path in the details.
    options.faults.threadsThatStart = 0;
    main->SetJobOptions(options);
    ChooseDecrypt();
    desktop.answers = {folder.Path("kept.txt.vlt")};
    WhenModalOpens([&](QWidget* dialog) { TypePassword(dialog, kPassword); });
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    const QString said = desktop.messages[0].text;
    EXPECT_TRUE(said.contains("could not start a thread")) << said.toStdString();
    EXPECT_TRUE(said.contains("kept.txt.vlt was not changed")) << said.toStdString();
    EXPECT_EQ(desktop.messages[0].details, folder.Path("kept.txt.vlt"));
    EXPECT_EQ(folder.Entries(), QStringList{"kept.txt.vlt"});
}

// There are four cases, encryption and decryption each answered No and Yes; in every case the
// output's name is already taken before the job.
TEST_F(MainWindowJobs, AFileOfTheOutputsNameIsReplacedOnlyIfTheUserSaysSo)
{
    struct Case {
        bool encrypt;
        bool reply;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.encrypt ? "encrypt" : "decrypt") + (c.reply ? ", Yes" : ", No"));
        Folder here;
        const QByteArray text = PseudoText(100'000, 23);
        if (c.encrypt) {
            here.Write("plan.txt", text);
            here.Write("plan.txt.vlt", "an older file");
        } else {
            // For decryption, plan.txt is encrypted to plan.txt.vlt, then an unrelated plan.txt is
            // written where the output would go.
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
        // Password entries are queued only for Yes; asked matching the reply shows that No opens
        // no password dialog.
        if (c.reply)
            AnswerPasswords(c.encrypt ? QStringList{kPassword, kPassword} : QStringList{kPassword},
                            [&](QWidget*) { asked = true; });
        ClickOk();
        ASSERT_EQ(desktop.questions.size(), 1u);
        EXPECT_EQ(desktop.questions[0].text, output + " already exists in this folder. Replace it?");
        EXPECT_EQ(asked, c.reply) << "the question comes before the password";
        EXPECT_TRUE(main->isVisible());
        EXPECT_TRUE(desktop.messages.empty());
        if (c.reply) {
            // Yes leaves only the output; for decryption it now holds the original text, not the
            // unrelated file.
            EXPECT_EQ(here.Entries(), QStringList{output}) << "replaced, and the chosen file done with";
            if (!c.encrypt) {
                EXPECT_TRUE(here.Read(output) == text);
            }
        } else {
            // No leaves both names, and the output keeps its earlier bytes.
            EXPECT_EQ(here.Entries(), (QStringList{"plan.txt", "plan.txt.vlt"}));
            EXPECT_TRUE(here.Read(output) == outputBefore) << "No touches nothing";
        }
    }
}

TEST_F(MainWindowJobs, CancelStopsTheJobAndSaysSoOnTheLine)
{
    // The file is large so that the job is still underway when the queued Escape reaches the
    // progress window.
    const QByteArray text = RandomBytes(60'000'000, 24);
    folder.Write("long.bin", text);
    desktop.answers = {folder.Path("long.bin")};
    AnswerPasswords({kPassword, kPassword}, [&](QWidget* dialog) {
        // The callback runs for each password dialog, but only the confirmation queues the Escape;
        // singleShot(0) runs it once the event loop next runs, after the confirmation has been
        // answered.
        if (dialog->windowTitle() != "Coffrix Password Confirmation")
            return;
        // The progress window is up once the job runs: press its Cancel.
        QTimer::singleShot(0, &PressEscapeOnTheProgressWindow);
    });
    ClickOk();
    EXPECT_TRUE(desktop.messages.empty()) << "a cancelled job needs no box to close";
    auto* news = Child<QLabel>(main.get(), "JobNews");
    EXPECT_EQ(news->text(), "Cancelled: long.bin was not changed.");
    EXPECT_EQ(news->accessibleName(), news->text()) << "and a screen reader hears it";
    EXPECT_EQ(folder.Entries(), QStringList{"long.bin"});
    EXPECT_TRUE(folder.Read("long.bin") == text);
    EXPECT_TRUE(main->isVisible());
}

// Each round makes a file whose name bytes are not valid text, so QFile::decodeName can give only
// a lossy version of it.
TEST_F(MainWindowJobs, AChosenNameThatIsNotTextIsRefused)
{
    const QByteArray base = QFile::encodeName(folder.Path(""));
    // The first round also makes the look-alike, the name the lossy text would encode back to, so
    // a job run on the decoded text would land on a real file.
    for (const bool lookalikeToo : {true, false}) {
        const QByteArray latin1 = base + "/caf\xe9";
        // The three bytes are the UTF-8 form of the replacement character that a lossy decoding
        // puts in place of the invalid byte.
        const QByteArray lookalike = base + "/caf\xef\xbf\xbd";
        for (const QByteArray& path : lookalikeToo ? QList<QByteArray>{latin1, lookalike} : QList<QByteArray>{latin1}) {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            if (path == latin1) {
                // QFile wrote to the lossy name: put the bytes right.
                ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), latin1.constData()), 0);
            }
        }
        // What a file dialog gives for the first: the name as text, lossy.
        desktop.answers = {QFile::decodeName(latin1)};
        // Messages are cleared so that the count of 1 belongs to this round alone.
        desktop.messages.clear();
        ClickOk();
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_TRUE(desktop.messages[0].text.contains("not valid text")) << desktop.messages[0].text.toStdString();
        // stat works on the raw byte paths, bypassing QString, so it checks the exact names on
        // disk.
        struct stat st {};
        EXPECT_EQ(::stat(latin1.constData(), &st), 0) << "the file is untouched";
        EXPECT_NE(::stat((latin1 + ".vlt").constData(), &st), 0);
        EXPECT_NE(::stat((lookalike + ".vlt").constData(), &st), 0) << "and so is its look-alike";
        ::unlink(latin1.constData());
        ::unlink(lookalike.constData());
    }
}

// Each case hands one path to OpenFiles, as if it were given on the command line, and checks the
// password count, the folder, any message, and the option shown.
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
    const Case cases[] = {
        {"a plain file is encrypted", "plan.txt", {pw, pw}, {"old.VLT", "plan.txt.vlt"}, "", false},
        {"a .VLT in capitals is decrypted", "old.VLT", {pw}, {"old", "plan.txt"}, "", true},
        {"a missing file", "missing.txt", {}, {"old.VLT", "plan.txt"}, "No such file", false},
        {"a folder is encrypted whole", "sub", {pw, pw}, {"old.VLT", "plan.txt", "sub.vlt"}, "", false},
        {"a link", "link.vlt", {}, {"link.vlt", "old.VLT", "plan.txt"}, "it is a symbolic link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder here;
        here.Write("plan.txt", PseudoText(20'000, 30));
        here.Write("old", PseudoText(20'000, 31));
        // Each folder starts with plan.txt and old.VLT, an encrypted file renamed to capitals; the
        // old.VLT case restores it to old.
        ASSERT_TRUE(Encrypt(here.Path("old")).Succeeded());
        ASSERT_TRUE(QFile::rename(here.Path("old.vlt"), here.Path("old.VLT")));
        if (QString(c.name) == "sub")
            QDir(here.Path("")).mkdir("sub");
        if (QString(c.name) == "link.vlt")
            QFile::link(here.Path("old.VLT"), here.Path("link.vlt"));
        if (QString(c.name) == "old.VLT" || QString(c.name) == "link.vlt")
            QFile::remove(here.Path("plan.txt.vlt"));
        desktop.messages.clear();
        // The main window is hidden first, so that seeing it afterwards shows that OpenFiles
        // brought it back.
        main->hide();
        int asked = 0;
        if (!c.passwords.isEmpty())
            AnswerPasswords(c.passwords, [&](QWidget*) { ++asked; });
        main->OpenFiles({QFile::encodeName(here.Path(c.name))});
        // asked must equal the number of queued entries, which is none for the missing file and
        // the link.
        EXPECT_EQ(asked, c.passwords.size()) << "the password is asked only for a usable file";
        EXPECT_EQ(here.Entries(), c.after);
        // An empty said string means that no message is expected.
        if (*c.said) {
            ASSERT_EQ(desktop.messages.size(), 1u);
            EXPECT_TRUE(desktop.messages[0].text.contains(c.said)) << desktop.messages[0].text.toStdString();
        } else {
            EXPECT_TRUE(desktop.messages.empty());
        }
        EXPECT_TRUE(main->isVisible()) << "then the main window";
        EXPECT_EQ(Child<QRadioButton>(main.get(), "Option2")->isChecked(), c.decryptChosen);
    }
}

// Three cases: the entries match, the entries differ then match after one message, or the
// confirmation is cancelled and the file stays plain.
TEST_F(MainWindowJobs, EncryptionAsksForThePasswordTwice)
{
    struct Case {
        const char* why;
        QStringList entries;
        bool encrypted;
        int differMessages;
    };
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
        // The callback records the caption and the Label1 text of each password dialog, so
        // positions 0 and 1 describe the first entry and its confirmation.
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
            // The last entry is the confirmed password, and it must open the .vlt and give back
            // the same text.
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
    // With a one-hour threshold a short job raises no notice; at 0 ms the next job raises exactly
    // one.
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
    // The name is 120 a's, -middle-, 120 z's and .vlt, 252 characters in all; the message must cut
    // it with an ellipsis, keep at least 20 characters from each end, stay under 300 characters,
    // and put the whole path in details.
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
    // The callback runs while Help is open; the checks after mouseClick show that the click
    // returns only once Help has closed.
    WhenModalOpens([&](QWidget* help) {
        sawHelp = help->objectName() == "Help";
        EXPECT_TRUE(Child<QTextEdit>(help, "Text1")->toPlainText().startsWith(Help::Text()));
        QTest::mouseClick(Child<QPushButton>(help, "CmdOk"), Qt::LeftButton);
    });
    QTest::mouseClick(Child<QPushButton>(main.get(), "Command3"), Qt::LeftButton);
    EXPECT_TRUE(sawHelp);

    QTest::mouseClick(Child<QPushButton>(main.get(), "CmdQuit"), Qt::LeftButton);
    EXPECT_EQ(desktop.ended, 1);
}

TEST_F(MainWindowJobs, ALongNameIsCutInTheMiddleAndTheWholeLineIsInTheTooltip)
{
    // The name is 147 characters; the label shows a cut that starts with quarterl and holds an
    // ellipsis, fits its own width, and keeps the whole sentence in the tooltip and the accessible
    // name.
    const QString name = "quarterly-report-" + QString(120, 'x') + "-final.txt";
    folder.Write(name, PseudoText(5'000, 72));
    desktop.answers = {folder.Path(name)};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    auto* news = Child<QLabel>(main.get(), "JobNews");
    ASSERT_TRUE(news->isVisible());
    const QString whole = name + " is now protected as " + name + ".vlt.";
    EXPECT_TRUE(news->text().startsWith("quarterl") && news->text().contains(QChar(0x2026)))
        << "cut in the middle: " << news->text().toStdString();
    EXPECT_LE(news->fontMetrics().horizontalAdvance(news->text()), news->width()) << "the line fits";
    EXPECT_EQ(news->toolTip(), whole);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(news)->text(QAccessible::Name), whole)
        << "a screen reader reads the whole line";
}

TEST_F(MainWindowJobs, TheLineAboutTheLastJobGoesAtTheNextAction)
{
    folder.Write("n.txt", PseudoText(10'000, 71));
    desktop.answers = {folder.Path("n.txt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    auto* news = Child<QLabel>(main.get(), "JobNews");
    ASSERT_TRUE(news->isVisible());
    // Opening Help counts as the next action; the line is hidden and its text and tooltip are
    // emptied.
    WhenModalOpens([](QWidget* help) { QTest::mouseClick(Child<QPushButton>(help, "CmdOk"), Qt::LeftButton); });
    QTest::mouseClick(Child<QPushButton>(main.get(), "Command3"), Qt::LeftButton);
    EXPECT_FALSE(news->isVisible()) << "Help is the next action";
    EXPECT_TRUE(news->text().isEmpty());
    EXPECT_TRUE(news->toolTip().isEmpty());
}

TEST_F(MainWindowJobs, WhatALookCanTellIsSaidBeforeThePassword)
{
    // A name whose .vlt would be too long; a folder that takes no files.
    const QString longName(252, 'n');
    // With .vlt added the name would be 256 characters; the message about the file system's limit
    // comes before any password.
    folder.Write(longName, "a file with a long name");
    Folder locked;
    locked.Write("kept.txt", "in a folder that takes no files");
    // Counts the password dialogs shown.
    struct Shows : QObject {
        int validation = 0;
        // The filter counts Show events of objects named Validation; it returns false, so each
        // event still reaches its target.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->objectName() == "Validation")
                ++validation;
            return false;
        }
    } shows;
    // The filter is installed on the application, so it sees the events of every object, including
    // password dialogs opened later.
    qApp->installEventFilter(&shows);
    desktop.answers = {folder.Path(longName)};
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(desktop.messages[0].text.contains("longer than this file system allows"))
        << desktop.messages[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{longName});

    ReadOnlyFolder lock(locked.Path(""));
    // The read-only case runs only when ReadOnlyFolder could actually lock the folder; then its
    // message is the second one.
    if (lock.Locked()) {
        desktop.answers = {locked.Path("kept.txt")};
        ClickOk();
        ASSERT_EQ(desktop.messages.size(), 2u);
        EXPECT_TRUE(desktop.messages[1].text.contains("no file can be made in its folder"))
            << desktop.messages[1].text.toStdString();
    }
    // A folder with too little free space for the .vlt.
    Folder full;
    full.Write("large.txt", PseudoText(200'000, 3));
    JobOptions options = TwoThreads();
    // The reported free space is 1000 bytes, far below the 200,000-byte file, so the message names
    // the folder with a trailing slash and large.txt.vlt.
    options.faults.freeSpace = 1000;
    main->SetJobOptions(options);
    desktop.answers = {full.Path("large.txt")};
    // before counts the messages so far, whether or not the locked case ran.
    const std::size_t before = desktop.messages.size();
    ClickOk();
    ASSERT_EQ(desktop.messages.size(), before + 1);
    EXPECT_TRUE(desktop.messages.back().text.startsWith("There is not enough space in " + QDir(full.Path("")).absolutePath() + "/ for large.txt.vlt"))
        << desktop.messages.back().text.toStdString();
    EXPECT_EQ(full.Entries(), QStringList{"large.txt"});
    qApp->removeEventFilter(&shows);
    // The filter is removed first; zero Validation shows over all three refusals means no password
    // was asked.
    EXPECT_EQ(shows.validation, 0) << "no password was asked for";
}

TEST_F(MainWindowJobs, TheFileDialogStartsWhereTheLastFileWas)
{
    Folder other;
    other.Write("given.txt", "a file given on the command line");
    AnswerPasswords({kPassword, kPassword});
    // The file is given through OpenFiles, not the dialog, yet the next dialog starts in its
    // folder; QDir compares the two as paths.
    main->OpenFiles({Native(other.Path("given.txt"))});
    ASSERT_EQ(other.Entries(), QStringList{"given.txt.vlt"});
    desktop.answers = {""};
    ClickOk();
    EXPECT_EQ(QDir(desktop.folders.value(0)), QDir(other.Path(""))) << "not the home folder";
}

TEST_F(MainWindowJobs, EncryptingAVltIsAskedAboutAndNoIsTheAnswerByDefault)
{
    folder.Write("old.vlt", "a file whose name says it is encrypted");
    desktop.answers = {folder.Path("old.vlt")};
    // An empty replies list answers the question with No, so the file stays as it is and no
    // password is asked.
    ClickOk();  // no answer given: No
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("looks encrypted already")) << desktop.questions[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{"old.vlt"}) << "No leaves it, and asks no password";

    desktop.replies = {true};
    desktop.answers = {folder.Path("old.vlt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    EXPECT_EQ(folder.Entries(), QStringList{"old.vlt.vlt"}) << "Yes encrypts it once more";
}

TEST_F(MainWindowJobs, AKeyCostingMoreThanTheDefaultIsAskedAboutAndNoIsTheAnswerByDefault)
{
    // A file whose key asks one pass more than a reader spends by default.
    folder.Write("dear.txt", "kept behind an expensive key");
    JobOptions costly = TwoThreads();
    // 8 << 20 is 8,388,608 bytes, which is 8 MiB; the question names both the 5 passes and the 8
    // MiB.
    costly.cost = {5, std::uint64_t{8} << 20};
    ASSERT_TRUE(Encrypt(folder.Path("dear.txt"), costly).Succeeded());
    ChooseDecrypt();
    desktop.answers = {folder.Path("dear.txt.vlt")};
    ClickOk();  // no answer given: No
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("asks for 5 passes over 8 MiB to check its password"))
        << desktop.questions[0].text.toStdString();
    EXPECT_TRUE(desktop.messages.empty()) << "No is an answer, not a failure";
    EXPECT_EQ(folder.Entries(), QStringList{"dear.txt.vlt"}) << "No leaves it, and asks no password";

    desktop.replies = {true};
    desktop.answers = {folder.Path("dear.txt.vlt")};
    int asked = 0;
    // The callback captures the question count as the password dialog opens; it is 2, the earlier
    // No and this Yes, so the question comes first.
    AnswerPasswords({kPassword}, [&](QWidget*) { asked = static_cast<int>(desktop.questions.size()); });
    ClickOk();
    EXPECT_EQ(asked, 2) << "the question comes before the password";
    EXPECT_EQ(folder.Entries(), QStringList{"dear.txt"}) << "Yes spends the cost, for this file";
}

TEST_F(MainWindowJobs, AClassicPasswordIsConfirmedOnlyOnceItsRiskIsNamed)
{
    folder.Write("plain.txt", "for a program that reads only the classic format");
    Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(true);
    desktop.answers = {folder.Path("plain.txt")};
    AnswerPasswords({kPassword});
    // One entry is queued because the classic-format question comes after the first entry, and No
    // abandons the job before the confirmation.
    ClickOk();  // no answer given: No, before the confirmation
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_TRUE(desktop.questions[0].text.contains("can find its password in seconds"))
        << desktop.questions[0].text.toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{"plain.txt"}) << "No abandons the job";
    EXPECT_TRUE(desktop.messages.empty());

    desktop.replies = {true};
    desktop.answers = {folder.Path("plain.txt")};
    QList<int> questionsAtEachEntry;
    AnswerPasswords({kPassword, kPassword},
                    [&](QWidget*) { questionsAtEachEntry << static_cast<int>(desktop.questions.size()); });
    ClickOk();
    // At the first entry only the earlier question has been asked; by the confirmation the second
    // has been asked too.
    EXPECT_EQ(questionsAtEachEntry, (QList<int>{1, 2})) << "asked between the entry and its confirmation";
    EXPECT_EQ(folder.Entries(), QStringList{"plain.txt.vlt"});
    EXPECT_EQ(FormatOf(folder.Path("plain.txt.vlt")), FileFormat::Classic);

    // The strong format asks nothing.
    desktop.questions.clear();
    // With the box unticked, the strong format is used and no question is asked.
    Child<QCheckBox>(main.get(), "ClassicFormat")->setChecked(false);
    folder.Write("other.txt", "strong");
    desktop.answers = {folder.Path("other.txt")};
    AnswerPasswords({kPassword, kPassword});
    ClickOk();
    EXPECT_TRUE(desktop.questions.empty());
    EXPECT_TRUE(QFile::exists(folder.Path("other.txt.vlt")));
}
