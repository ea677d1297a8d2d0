// The progress window's line and bar: the line says the stage, the file
// and its place in the run, whole for a screen reader; the bar covers the
// whole run without going back, and is busy while a key is derived.
#include "tests/windows/WindowTestBase.h"
#include "ui/DelayForm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Separator between the stage, the file and its place in the line.
const QString kDot = QStringLiteral(" \u00b7 ");

// The two stages that derive a key; during these the bar is busy and its value is not checked.
bool DerivesKey(JobStage stage)
{
    return stage == JobStage::PreparingKey || stage == JobStage::CheckingPassword;
}

}  // namespace

TEST(ProgressWindow, TheBarCoversTheWholeRunNeverGoesBackAndIsBusyWhileAKeyIsDerived)
{
    // The classic run has no key cost and so no key stage.
    const struct {
        const char* run;
        std::optional<StrongCost> key;
        std::vector<JobStage> stages;  // as a job reports them
    } runs[] = {
        {"strong encryption",
         kStrongDefaultCost,
         {JobStage::PreparingKey, JobStage::Compressing, JobStage::Encrypting, JobStage::Checking}},
        {"strong decryption",
         kStrongDefaultCost,
         {JobStage::CheckingPassword, JobStage::Decrypting, JobStage::Decompressing, JobStage::Checking}},
        {"classic encryption", std::nullopt, {JobStage::Compressing, JobStage::Encrypting, JobStage::Checking}},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.run);
        DelayForm delay;
        auto* bar = Child<QProgressBar>(&delay, "PB1");
        auto* line = Child<QLabel>(&delay, "StageLine");
        // last spans all three files of a run, so the bar must keep rising from one file to the
        // next.
        int last = 0;
        for (int file = 0; file < 3; ++file) {
            // File index counted from 0 of 3, with the run's key cost or none.
            delay.StartJob({QStringLiteral("f%1.txt").arg(file), file, 3, r.key});
            for (JobStage stage : r.stages)
                for (int percent : {0, 50, 100}) {
                    delay.ShowStage(stage, percent);
                    if (DerivesKey(stage)) {
                        // A maximum of 0 is how a QProgressBar shows busy, with no value to
                        // compare.
                        EXPECT_EQ(bar->maximum(), 0) << "busy while the key is derived";
                        EXPECT_TRUE(line->text().contains("(about 1 s)")) << line->text().toStdString();
                        // A busy bar's value is skipped, so last is not updated.
                        continue;
                    }
                    EXPECT_EQ(bar->maximum(), 100);
                    EXPECT_GE(bar->value(), last) << "the bar never goes back, file " << file;
                    last = bar->value();
                }
            // Integer shares of 100: after file 0 the bar is at 33, after file 1 at 66, after file
            // 2 at 100.
            EXPECT_EQ(last, (file + 1) * 100 / 3) << "each file its share of the run";
        }
    }
}

TEST(ProgressWindow, TheLineSaysTheStageTheFileAndItsPlaceWholeForAScreenReader)
{
    // 60 + 8 + 60 + 4 = 132 characters, too long for the line's two rows.
    const QString longName = QString(60, 'a') + "-middle-" + QString(60, 'z') + ".txt";
    const struct {
        const char* why;
        DelayJob job;
        JobStage stage;
        QString line;  // whole, as a screen reader reads it
    } cases[] = {
        {"the key's time told", {"report.txt", 1, 3, kStrongDefaultCost}, JobStage::PreparingKey,
         "Preparing key (about 1 s)" + kDot + "report.txt" + kDot + "file 2 of 3"},
        {"a costlier key takes longer", {"a.vlt", 0, 1, StrongCost{16, std::uint64_t{4} << 30}},
         JobStage::CheckingPassword, "Checking password (about 43 s)" + kDot + "a.vlt"},
        {"no place for a single file", {"report.txt", 0, 1, std::nullopt}, JobStage::Compressing,
         "Compressing" + kDot + "report.txt"},
        {"a long name whole", {longName, 2, 3, std::nullopt}, JobStage::Decrypting,
         "Decrypting" + kDot + longName + kDot + "file 3 of 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DelayForm delay;
        delay.show();
        delay.StartJob(c.job);
        // Percent 0; only the line is checked here.
        delay.ShowStage(c.stage, 0);
        auto* line = Child<QLabel>(&delay, "StageLine");
        EXPECT_EQ(line->accessibleName(), c.line);
        EXPECT_EQ(delay.accessibleDescription(), c.line) << "heard with the window, not only the title";
        // What is shown fits the line's two rows, the name cut in the middle.
        const QRect needs = line->fontMetrics().boundingRect(QRect(0, 0, line->width(), 10'000),
                                                             Qt::TextWordWrap, line->text());
        // The text is wrapped to the line's width with room for any height, so the height it needs
        // shows whether it fits the label.
        EXPECT_LE(needs.height(), line->height()) << line->text().toStdString();
        // For the long name both ends survive: the stage and "aaa" at the start, "zz.txt" and the
        // place at the end, an ellipsis between.
        if (c.job.name == longName) {
            EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text().toStdString();
            EXPECT_TRUE(line->text().startsWith("Decrypting" + kDot + "aaa"));
            EXPECT_TRUE(line->text().endsWith("zz.txt" + kDot + "file 3 of 3"));
        } else {
            // Any shorter line is shown whole.
            EXPECT_EQ(line->text(), c.line);
        }
    }
}

TEST(ProgressWindow, WhileAFolderIsReadTheLineCountsItsFilesInTheUsersLocale)
{
    const QString dash = QStringLiteral(" \u2014 ");
    const struct {
        const char* why;
        QLocale locale;
        DelayJob job;
        JobProgress report;
        QString line;
    } cases[] = {
        {"grouped as in English", QLocale(QLocale::English, QLocale::UnitedStates), {"Photos", 0, 1, kStrongDefaultCost},
         {JobStage::Compressing, 20, 1234, 5678}, "Encrypting Photos" + dash + "1,234 of 5,678 files"},
        {"grouped as in German", QLocale(QLocale::German, QLocale::Germany), {"Photos", 0, 1, kStrongDefaultCost},
         {JobStage::Compressing, 20, 1234, 5678}, "Encrypting Photos" + dash + "1.234 of 5.678 files"},
        {"one file", QLocale(QLocale::English), {"Photos", 0, 1, kStrongDefaultCost},
         {JobStage::Compressing, 0, 0, 1}, "Encrypting Photos" + dash + "0 of 1 file"},
        {"in a batch, with its place", QLocale(QLocale::English), {"Photos", 1, 3, kStrongDefaultCost},
         {JobStage::Compressing, 50, 7, 12}, "Encrypting Photos" + dash + "7 of 12 files" + kDot + "file 2 of 3"},
        {"the removal of the tree counts its entries", QLocale(QLocale::English), {"Photos", 0, 1, kStrongDefaultCost},
         {JobStage::Removing, 40, 2000, 5678}, "Removing Photos" + dash + "2,000 of 5,678 items"},
        {"a stage that counts nothing says the stage again", QLocale(QLocale::English),
         {"Photos", 0, 1, kStrongDefaultCost}, {JobStage::Checking, 10, 0, 0}, "Checking" + kDot + "Photos"},
    };
    // The default locale is saved here and restored after the loop, so later tests format numbers
    // as before.
    const QLocale before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // setDefault sets how numbers are grouped for the window built next.
        QLocale::setDefault(c.locale);
        DelayForm delay;
        delay.show();
        delay.StartJob(c.job);
        // An earlier report comes first, so the checked line must replace its counts with those of
        // the case's report.
        delay.ShowProgress({JobStage::Compressing, 5, 1, 1000});
        delay.ShowProgress(c.report);
        auto* line = Child<QLabel>(&delay, "StageLine");
        EXPECT_EQ(line->text(), c.line);
        EXPECT_EQ(line->accessibleName(), c.line);
    }
    QLocale::setDefault(before);
}

TEST_F(MainWindowJobs, TheProgressLineFollowsEachFileOfABatch)
{
    // Two files, so the batch has two places.
    folder.Write("a.txt", PseudoText(300'000, 12));
    folder.Write("b.txt", PseudoText(300'000, 13));
    desktop.answers = {folder.Path("a.txt") + "\n" + folder.Path("b.txt")};
    // Two entries for the batch's one new password.
    AnswerPasswords({kPassword, kPassword});
    // Made before ClickOk so it can gather the lines shown while the jobs run; the expected
    // key-derivation lines carry "[busy]".
    auto seen = std::make_unique<CaptionsSeen>();
    ClickOk();
    // Only the two encrypted files remain in the folder.
    ASSERT_EQ(folder.Entries(), (QStringList{"a.txt.vlt", "b.txt.vlt"}));
    const QStringList& lines = seen->lines;
    // Each of these four lines must appear among those seen; their order and the other lines are
    // not checked.
    for (const QString& expected : {"Preparing key (about 1 s)" + kDot + "a.txt" + kDot + "file 1 of 2 [busy]",
                                    "Compressing" + kDot + "a.txt" + kDot + "file 1 of 2",
                                    "Preparing key (about 1 s)" + kDot + "b.txt" + kDot + "file 2 of 2 [busy]",
                                    "Checking" + kDot + "b.txt" + kDot + "file 2 of 2"})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << " in " << lines.join(" | ").toStdString();
}
