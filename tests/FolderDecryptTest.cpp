// The decrypt job on a folder's .vlt at its edges: room that runs out or
// was never there, a name already taken, and standard output, which gets
// the archive itself.
#include "jobs/FileJobs.h"
#include "jobs/JobPlan.h"
#include "ui/JobText.h"
#include "tests/JobTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

#include <optional>
#include <stop_token>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace coffrix;

namespace {

constexpr char kTreePassword[] = "a folder of every kind";

QByteArray TreeVlt()
{
    QFile golden(QStringLiteral(COFFRIX_TEST_DATA "/vlt/tree-basic.vlt"));
    EXPECT_TRUE(golden.open(QIODevice::ReadOnly));
    return golden.readAll();
}

}  // namespace

// Whatever stops it before the folder is named -- a full disk, a file
// that does not read back, too little room, a name taken, a stop -- the
// .vlt stays as it was, and nothing is left beside it but what was there.
TEST(FolderDecrypt, NoRoomOrATakenNameKeepsTheVltAndLeavesNothing)
{
    const QByteArray vlt = TreeVlt();
    struct Case {
        const char* what;
        JobFaults faults;
        const char* inTheWay;  // "file", "folder" or ""
        JobStatus status;
        std::optional<JobStage> stopAt = std::nullopt;  // a stop is asked for as this stage begins
    };
    const Case cases[] = {
        {"the disk fills during the restore", {.failWritesAfter = 60'000}, "", JobStatus::DiskFull},
        {"a restored file that does not read back", {.corruptBeforeCheck = true}, "", JobStatus::CheckFailed},
        {"less room than the archive's estimate", {.freeSpace = 4096}, "", JobStatus::NotEnoughSpace},
        {"a file holds the name", {}, "file", JobStatus::OutputExists},
        {"a folder holds the name", {}, "folder", JobStatus::OutputInTheWay},
        {"a stop as the decryption begins", {}, "", JobStatus::Cancelled, JobStage::Decrypting},
        {"a stop once all is decrypted", {}, "", JobStatus::Cancelled, JobStage::Decompressing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.Write("tree-basic.vlt", vlt);
        if (c.inTheWay == std::string_view("file"))
            folder.Write("tree-basic", "mine");
        if (c.inTheWay == std::string_view("folder")) {
            ASSERT_TRUE(QDir(folder.Path(".")).mkdir(QStringLiteral("tree-basic")));
        }
        JobOptions options = TwoThreads();
        options.faults = c.faults;
        std::stop_source stop;
        options.stop = stop.get_token();
        const ProgressFn progress = [&](JobStage stage, int) {
            if (stage == c.stopAt)
                stop.request_stop();
        };
        JobPassword password = PasswordFor(FileFormat::Strong, kTreePassword);
        Random random;
        const JobOutcome outcome = DecryptFile(Native(folder.Path("tree-basic.vlt")), password, random, progress, options);
        EXPECT_EQ(outcome.status, c.status) << Said(outcome);
        EXPECT_FALSE(outcome.outputWritten);
        const QStringList expected = *c.inTheWay ? QStringList{"tree-basic", "tree-basic.vlt"}
                                                 : QStringList{"tree-basic.vlt"};
        EXPECT_EQ(folder.Entries(), expected);
        EXPECT_TRUE(folder.Read("tree-basic.vlt") == vlt);
        if (c.inTheWay == std::string_view("file")) {
            EXPECT_EQ(folder.Read("tree-basic"), QByteArray("mine"));
        }
        if (c.inTheWay == std::string_view("folder")) {
            EXPECT_TRUE(QDir(folder.Path("tree-basic")).isEmpty());
        }
    }
}

// `-o OTHER`: the folder restored under another name in another folder,
// whole, the .vlt gone, and the success line names the folder and counts
// what it holds.
TEST(FolderDecrypt, RestoresUnderAnotherName)
{
    Folder folder;
    folder.Write("tree-basic.vlt", TreeVlt());
    ASSERT_TRUE(QDir(folder.Path(".")).mkdir(QStringLiteral("elsewhere")));
    JobPassword password = PasswordFor(FileFormat::Strong, kTreePassword);
    Random random;
    JobPlan plan(JobMode::Decrypt, Native(folder.Path("tree-basic.vlt")),
                 {.output = Native(folder.Path("elsewhere/Other")), .fromStandardInput = false,
                  .toStandardOutput = false});
    const JobOutcome outcome = DecryptFile(plan, password, random, {}, TwoThreads());
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_EQ(outcome.folderItems, 11);
    EXPECT_TRUE(SuccessLine(outcome).endsWith("Other is restored with 11 items; tree-basic.vlt was removed."))
        << SuccessLine(outcome).toStdString();
    EXPECT_EQ(folder.Entries(), QStringList{"elsewhere"});
    EXPECT_EQ(QDir(folder.Path("elsewhere")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Other"});
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(COFFRIX_TEST_DATA "/../tools/vltfolders.py"),
                                                    QStringLiteral("check"), QStringLiteral("basic"),
                                                    folder.Path("elsewhere/Other")});
    ASSERT_TRUE(tool.waitForFinished(60'000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
}

// `-o -`: the archive the frames hold, byte for byte (its digest is the
// golden row's), and the .vlt kept.
TEST(FolderDecrypt, ToStandardOutputGoesTheArchiveItself)
{
    Folder folder;
    folder.Write("tree-basic.vlt", TreeVlt());
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(Native(folder.Path("out")).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    JobPassword password = PasswordFor(FileFormat::Strong, kTreePassword);
    Random random;
    JobPlan plan(JobMode::Decrypt, Native(folder.Path("tree-basic.vlt")),
                 {.output = {}, .fromStandardInput = false, .toStandardOutput = true});
    const JobOutcome outcome = DecryptFile(plan, password, random, {}, TwoThreads());
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_TRUE(outcome.sourceKept);
    EXPECT_EQ(folder.Entries(), (QStringList{"out", "tree-basic.vlt"}));
    EXPECT_EQ(QCryptographicHash::hash(folder.Read("out"), QCryptographicHash::Sha256).toHex(),
              QByteArray("34994f995f1c51c675e828fc95081df3864f6da2a7cef9d9c1a48b3d13b9e3e9"));
}
