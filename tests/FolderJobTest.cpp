// Encrypting a folder: one strong .vlt that an independent reader opens to
// the tree's archive, refusals that change nothing, a cancel that leaves
// the tree whole, and the removal that takes only what is as it was read.
#include "jobs/BatchRun.h"
#include "tests/JobTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <algorithm>
#include <iostream>
#include <map>
#include <stop_token>
#include <sys/stat.h>
#include <utility>

namespace coffrix::test {
namespace {

// Photos/{a, b, keep/k1, sub/s1, sub/deep/d1}, the folders' and files'
// names in the archive's order, each file holding its own name.
void MakePhotos(const Folder& folder)
{
    for (const char* dir : {"Photos", "Photos/keep", "Photos/sub", "Photos/sub/deep"})
        ASSERT_TRUE(QDir().mkpath(folder.Path(dir)));
    for (const char* file : {"Photos/a", "Photos/b", "Photos/keep/k1", "Photos/sub/s1", "Photos/sub/deep/d1"})
        folder.Write(file, QByteArray(file) + "\n");
}

// Every entry under `root`, relative to it, in name order.
QStringList TreeOf(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

// What the independent reader makes of the folder .vlt `vlt`: its row's
// outcome, then each member of the archive as tarfile lists it (kind, name,
// and a file's SHA-256).
QStringList IndependentListing(const QString& vlt)
{
    static const char* script = R"(
import hashlib, io, sys, tarfile
sys.path.insert(0, sys.argv[1])
import vltgen
outcome, data, mtime = vltgen.open_vlt(open(sys.argv[2], "rb").read(), sys.argv[3])
print(outcome)
t = tarfile.open(fileobj=io.BytesIO(data), mode="r:")
for m in t:
    kind = "d" if m.isdir() else "l" if m.issym() else "h" if m.islnk() else "f" if m.isreg() else "?"
    body = hashlib.sha256(t.extractfile(m).read()).hexdigest()[:12] if m.isreg() else "-"
    print(kind, m.name.rstrip("/") or ".", body)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral(COFFRIX_TEST_DATA "/../tools"), vlt,
                  QString::fromLatin1(kPassword)});
    EXPECT_TRUE(python.waitForFinished(120'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Encrypts the folder `path` with kPassword, on a plan that allows folders.
JobOutcome EncryptTree(const QString& path, const JobOptions& options = TwoThreads(), const ProgressFn& progress = {},
                       FileFormat format = FileFormat::Strong)
{
    JobPlaces places;
    places.folders = true;
    JobPlan plan(JobMode::Encrypt, Native(path), places);
    JobPassword password = PasswordFor(format, kPassword);
    Random random;
    JobOptions writing = options;
    writing.format = format;
    return EncryptFile(plan, password, JobSeeds{kSeed1, kSeed2}, random, progress, writing);
}

QString Sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

TEST(FolderJob, AFolderBecomesOneVltThatAnIndependentReaderListsAndTheTreeGoes)
{
    Folder folder;
    MakePhotos(folder);
    // Several pieces: a file larger than the job's pieces here.
    const QByteArray large = RandomBytes(700'000, 5);
    folder.Write("Photos/sub/large.bin", large);
    ASSERT_EQ(::symlink("../a", Native(folder.Path("Photos/sub/to-a")).constData()), 0);
    JobOptions options = TwoThreads();
    options.pieceSize = 256 * 1024;
    std::vector<int> compressing;
    const JobOutcome outcome = EncryptTree(folder.Path("Photos/"), options, [&](JobStage stage, int percent) {
        if (stage == JobStage::Compressing)
            compressing.push_back(percent);
    });
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_TRUE(outcome.folder);
    EXPECT_EQ(outcome.folderEntries, 11);
    EXPECT_EQ(outcome.folderFiles, 6);
    EXPECT_EQ(outcome.entriesLeft, 0);
    EXPECT_FALSE(outcome.sourceKept);
    EXPECT_EQ(outcome.output, Native(folder.Path("Photos.vlt")));
    EXPECT_EQ(SuccessLine(outcome), "Photos is now protected as Photos.vlt (6 files).");
    EXPECT_EQ(folder.Entries(), QStringList{"Photos.vlt"}) << "the tree is gone once its .vlt is in place";
    EXPECT_GT(compressing.size(), 2u) << "progress follows the archive's bytes over the estimate";

    const QStringList expected = {
        "success",
        "d . -",
        "f ./a " + Sha("Photos/a\n"),
        "f ./b " + Sha("Photos/b\n"),
        "d ./keep -",
        "f ./keep/k1 " + Sha("Photos/keep/k1\n"),
        "d ./sub -",
        "d ./sub/deep -",
        "f ./sub/deep/d1 " + Sha("Photos/sub/deep/d1\n"),
        "f ./sub/large.bin " + Sha(large),
        "f ./sub/s1 " + Sha("Photos/sub/s1\n"),
        "l ./sub/to-a -",
    };
    EXPECT_EQ(IndependentListing(folder.Path("Photos.vlt")), expected);
}

TEST(FolderJob, ItsProgressCountsTheFilesReadUpToTheFirstWalksTotalAndMovesInsideALargeFileThenTheRemoval)
{
    Folder folder;
    MakePhotos(folder);
    for (int i = 0; i < 40; ++i)
        folder.Write(QStringLiteral("Photos/sub/small%1").arg(i, 2, 10, QLatin1Char('0')), QByteArray(100, 'x'));
    folder.Write("Photos/sub/large.bin", RandomBytes(3'000'000, 7));
    constexpr std::int64_t kFiles = 5 + 40 + 1;
    std::vector<JobProgress> reading, removing;
    bool otherStagesCount = false;
    const JobOutcome outcome = EncryptTree(folder.Path("Photos"), TwoThreads(), [&](const JobProgress& report) {
        if (report.stage == JobStage::Compressing)
            reading.push_back(report);
        else if (report.stage == JobStage::Removing)
            removing.push_back(report);
        else if (report.itemsTotal != 0 || report.itemsDone != 0)
            otherStagesCount = true;
    });
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    ASSERT_FALSE(reading.empty());
    EXPECT_FALSE(otherStagesCount) << "only the reading and the removal of the tree count";
    ASSERT_FALSE(removing.empty()) << "the removal is a stage of its own";
    EXPECT_EQ(removing.back().itemsDone, outcome.folderEntries) << "it goes through every entry archived";
    EXPECT_EQ(removing.back().itemsTotal, outcome.folderEntries);
    EXPECT_EQ(removing.back().percent, 100);
    std::map<std::int64_t, int> reportsAt;  // reports per count of files read
    for (std::size_t i = 0; i < reading.size(); ++i) {
        const JobProgress& r = reading[i];
        EXPECT_EQ(r.itemsTotal, i == 0 ? 0 : kFiles) << "the total is the first walk's, report " << i;
        if (i > 0) {
            EXPECT_GE(r.itemsDone, reading[i - 1].itemsDone) << "the count never goes back, report " << i;
            EXPECT_GE(r.percent, reading[i - 1].percent) << "nor the bar, report " << i;
        }
        ++reportsAt[r.itemsDone];
    }
    EXPECT_EQ(reading.back().itemsDone, kFiles) << "the last report counts every file";
    const int mostAtOneCount = std::max_element(reportsAt.begin(), reportsAt.end(), [](auto a, auto b) {
                                   return a.second < b.second;
                               })->second;
    // The 3 MB file is read a MiB at a time.
    EXPECT_GE(mostAtOneCount, 3) << "the bar moves while a large file is read, not only between files";
}

// Refusals before anything is written: the tree stays as it was and no
// .vlt is left.
TEST(FolderJob, ARefusedFolderIsLeftAsItWas)
{
    struct Case {
        const char* why;
        FileFormat format;
        bool vltThere;
        JobStatus status;
    };
    const Case cases[] = {
        {"classic files hold no folder", FileFormat::Classic, false, JobStatus::FolderNotStrong},
        {"a .vlt is never written over, replacing or not", FileFormat::Strong, true, JobStatus::OutputExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder folder;
        MakePhotos(folder);
        if (c.vltThere)
            folder.Write("Photos.vlt", "older");
        const QStringList before = TreeOf(folder.Path("Photos"));
        JobOptions options = TwoThreads();
        options.replace = true;
        const JobOutcome outcome = EncryptTree(folder.Path("Photos"), options, {}, c.format);
        EXPECT_EQ(outcome.status, c.status) << Said(outcome);
        EXPECT_EQ(TreeOf(folder.Path("Photos")), before);
        EXPECT_EQ(folder.Read("Photos.vlt"), c.vltThere ? QByteArray("older") : QByteArray("<missing>"));
    }
}

TEST(FolderJob, CancelledWhileReadingLeavesTheTreeWholeAndNoVlt)
{
    Folder folder;
    MakePhotos(folder);
    folder.Write("Photos/sub/large.bin", RandomBytes(3'000'000, 6));
    const QStringList before = TreeOf(folder.Path("Photos"));
    std::stop_source stop;
    JobOptions options = TwoThreads();
    options.pieceSize = 256 * 1024;
    options.stop = stop.get_token();
    const JobOutcome outcome = EncryptTree(folder.Path("Photos"), options, [&](JobStage stage, int percent) {
        if (stage == JobStage::Compressing && percent > 0)
            stop.request_stop();
    });
    EXPECT_EQ(outcome.status, JobStatus::Cancelled) << Said(outcome);
    EXPECT_EQ(TreeOf(folder.Path("Photos")), before);
    EXPECT_EQ(folder.Entries(), QStringList{"Photos"});
}

// What this user may not read fails a folder's job before anything is
// written, unless the run's side agrees to leave it out: then it is not
// archived and stays where it is, named in the success line. What becomes
// unreadable only after the look fails the job, whatever was agreed.
TEST(FolderJob, AnUnreadableEntryRefusesTheFolderUnlessItIsLeftOutAndThenStaysInPlace)
{
    const struct {
        const char* why;
        const char* unreadable;
        bool unseen;           // only the job's open meets it, not the look's walk
        BatchAnswer answer;    // to leaving it out
        JobStatus status;
        QStringList archived;  // the .vlt's files, or none
        QStringList left;      // what stays of the tree
    } cases[] = {
        {"a file, refused", "b", false, BatchAnswer::Refuse, JobStatus::Unreadable, {}, {}},
        {"a file, left out", "b", false, BatchAnswer::Go, JobStatus::Success,
         {"a", "keep/k1", "sub/deep/d1", "sub/s1"}, {"b"}},
        {"a folder, left out with what it holds", "keep", false, BatchAnswer::Go, JobStatus::Success,
         {"a", "b", "sub/deep/d1", "sub/s1"}, {"keep", "keep/k1"}},
        {"unreadable only once the job opens it", "d1", true, BatchAnswer::Go, JobStatus::ReadFailed, {}, {}},
    };
    // The independent reader runs once every job is done: a child started
    // between jobs would share ThreadSanitizer's state with the jobs after it.
    Folder kept;
    std::vector<std::pair<QString, QStringList>> listings;  // a kept .vlt, the files it should hold
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Folder folder;
        MakePhotos(folder);
        const QStringList before = TreeOf(folder.Path("Photos"));
        BatchJobs jobs{JobMode::Encrypt, {Native(folder.Path("Photos"))}, {}, TwoThreads()};
        jobs.places.folders = true;
        jobs.options.faults = {.unreadableName = c.unreadable, .unreadableUnseen = c.unseen};
        std::vector<QByteArray> asked;
        std::vector<JobOutcome> outcomes;
        BatchCalls calls;
        calls.unreadable = [&](const JobPlan& plan) {
            asked = plan.Look().unreadableEntries;
            return c.answer;
        };
        calls.refused = [&](const std::vector<JobOutcome>& refusals, std::size_t) { outcomes = refusals; };
        calls.password = [](const std::vector<FileFormat>&, const std::vector<BatchFile>&) {
            return std::optional<JobPassword>(PasswordFor(FileFormat::Strong, kPassword));
        };
        calls.ended = [&](const JobOutcome& outcome, const BatchStep&) { outcomes.push_back(outcome); };
        Random random;
        RunBatch(jobs, random, calls);

        ASSERT_EQ(outcomes.size(), 1u);
        const JobOutcome& outcome = outcomes.front();
        EXPECT_EQ(outcome.status, c.status) << Said(outcome);
        EXPECT_EQ(asked, c.unseen ? std::vector<QByteArray>{} : std::vector<QByteArray>{c.unreadable})
            << "the look names what it may not read, and only that is asked about";
        if (c.archived.isEmpty()) {
            EXPECT_EQ(TreeOf(folder.Path("Photos")), before) << "nothing is removed";
            EXPECT_EQ(folder.Entries(), QStringList{"Photos"}) << "and no .vlt is left";
            continue;
        }
        EXPECT_EQ(TreeOf(folder.Path("Photos")), c.left) << "what was left out stays, and only that";
        EXPECT_EQ(outcome.unreadableEntries, std::vector<QByteArray>{c.unreadable});
        EXPECT_EQ(SuccessLine(outcome), QStringLiteral("Photos is now protected as Photos.vlt (4 files); 1 item that "
                                                       "could not be read was left out and stays: %1.")
                                            .arg(c.unreadable))
            << "the folders that hold it stay, and are not told as changed";
        const QString copy = kept.Path(QString::number(listings.size()) + ".vlt");
        EXPECT_TRUE(QFile::copy(folder.Path("Photos.vlt"), copy));
        listings.emplace_back(copy, c.archived);
    }
    for (const auto& [vlt, archived] : listings) {
        QStringList files;
        for (const QString& member : IndependentListing(vlt))
            if (member.startsWith("f ./"))
                files << member.mid(4).section(' ', 0, 0);
        EXPECT_EQ(files, archived) << vlt.toStdString();
    }
}

// What happens to the tree between its reading and its removal stays, and
// is counted; everything else goes.
TEST(FolderJob, TheRemovalTakesOnlyWhatIsStillAsItWasRead)
{
    struct Case {
        const char* why;
        std::function<void(const Folder&)> before;  // before the job
        std::function<void(const Folder&)> during;  // once the tree is read
        std::int64_t left;
        std::int64_t changed;  // what the user is told of
        QStringList stays;
    };
    const auto append = [](const Folder& f) {
        QFile file(f.Path("Photos/a"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("later\n");
    };
    const Case cases[] = {
        {"a file appended to", {}, append, 2, 1, {"a"}},
        {"a file replaced", {},
         [](const Folder& f) {
             f.Write("b-new", "another b\n");
             ASSERT_EQ(::rename(Native(f.Path("b-new")).constData(), Native(f.Path("Photos/b")).constData()), 0);
         },
         2, 1, {"b"}},
        {"a file added", {}, [](const Folder& f) { f.Write("Photos/sub/new", "new\n"); }, 2, 1, {"sub", "sub/new"}},
        {"a subfolder renamed", {},
         [](const Folder& f) {
             ASSERT_EQ(::rename(Native(f.Path("Photos/sub")).constData(), Native(f.Path("Photos/moved")).constData()), 0);
         },
         5, 1, {"moved", "moved/deep", "moved/deep/d1", "moved/s1"}},
        {"a hard link from outside the tree",
         [](const Folder& f) {
             ASSERT_EQ(::link(Native(f.Path("Photos/keep/k1")).constData(), Native(f.Path("outside-k1")).constData()), 0);
         },
         {}, 3, 1, {"keep", "keep/k1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Folder folder;
        MakePhotos(folder);
        if (c.before)
            c.before(folder);
        bool acted = false;
        const JobOutcome outcome = EncryptTree(folder.Path("Photos"), TwoThreads(), [&](JobStage stage, int) {
            if (stage == JobStage::Checking && !acted && c.during) {
                acted = true;
                c.during(folder);
            }
        });
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        EXPECT_EQ(outcome.entriesLeft, c.left);
        EXPECT_EQ(outcome.changedEntries, c.changed);
        EXPECT_EQ(SuccessLine(outcome), QStringLiteral("Photos is now protected as Photos.vlt (%1 file%2); 1 item "
                                                       "changed while it was read and was left in Photos.")
                                            .arg(outcome.folderFiles)
                                            .arg(outcome.folderFiles == 1 ? "" : "s"));
        EXPECT_TRUE(outcome.sourceKept);
        EXPECT_EQ(TreeOf(folder.Path("Photos")), c.stays);
        EXPECT_TRUE(QFile::exists(folder.Path("Photos.vlt")));
    }
}

// A plan that let go of its folder (as a batch's plans wait) opens it
// again when its job begins, and goes on only with the very folder its
// look walked.
TEST(FolderJob, AReleasedPlanGoesOnOnlyWithTheFolderItLookedAt)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced meanwhile" : "as it was");
        Folder folder;
        MakePhotos(folder);
        JobPlaces places;
        places.folders = true;
        JobPlan plan(JobMode::Encrypt, Native(folder.Path("Photos")), places);
        ASSERT_FALSE(plan.Refused()) << Said(plan.Look());
        plan.Release();
        if (replaced) {
            ASSERT_TRUE(QDir(folder.Path("")).rename("Photos", "Older"));
            ASSERT_TRUE(QDir(folder.Path("")).mkdir("Photos"));
        }
        JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
        Random random;
        const JobOutcome outcome = EncryptFile(plan, password, JobSeeds{}, random, {}, TwoThreads());
        EXPECT_EQ(outcome.status, replaced ? JobStatus::ChangedSinceLook : JobStatus::Success) << Said(outcome);
        EXPECT_EQ(folder.Entries(), replaced ? QStringList({"Older", "Photos"}) : QStringList{"Photos.vlt"});
    }
}

// The look's walk sizes the archive: a folder whose .vlt may not fit in
// the free space is refused before the password is asked for.
TEST(FolderJob, AFolderThatMayNotFitIsRefusedByItsLook)
{
    Folder folder;
    MakePhotos(folder);
    folder.Write("Photos/sub/large.bin", RandomBytes(300'000, 7));
    JobPlaces places;
    places.folders = true;
    JobFaults seams;
    seams.freeSpace = 200'000;
    const JobPlan plan(JobMode::Encrypt, Native(folder.Path("Photos")), places, kReaderMostCost, seams);
    EXPECT_EQ(plan.Look().status, JobStatus::NotEnoughSpace) << Said(plan.Look());
    EXPECT_GT(plan.Look().spaceNeeded, 300'000u + 11 * 1024u) << "the data and a header or two for each entry";
    seams.freeSpace = 10'000'000;
    EXPECT_TRUE(JobPlan(JobMode::Encrypt, Native(folder.Path("Photos")), places, kReaderMostCost, seams).Look().Succeeded());
}

// Every file-system call of a folder's job failed in turn: the tree stays
// whole unless the .vlt is in place, and nothing else is left.
TEST(FolderJob, EveryFileSystemCallOfAFolderJobFailedInTurn)
{
    for (std::int64_t n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        Folder folder;
        MakePhotos(folder);
        const QStringList before = TreeOf(folder.Path("Photos"));
        JobOptions options = TwoThreads();
        std::int64_t calls = 0;
        options.faults.failCall = n;
        options.faults.callsMade = &calls;
        const JobOutcome outcome = EncryptTree(folder.Path("Photos"), options);
        const QStringList left = folder.Entries();
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const QString& e) { return e == "Photos" || e == "Photos.vlt"; }))
            << "stray files: " << left.join(' ').toStdString();
        const bool vlt = left.contains("Photos.vlt");
        EXPECT_EQ(vlt, outcome.Succeeded() || outcome.outputWritten) << Said(outcome);
        if (!vlt) {
            EXPECT_EQ(TreeOf(folder.Path("Photos")), before) << "without its .vlt the tree stays whole";
            EXPECT_EQ(folder.Read("Photos/sub/deep/d1"), QByteArray("Photos/sub/deep/d1\n"));
        }
        if (outcome.Succeeded() && n > calls) {
            EXPECT_FALSE(left.contains("Photos"));
            std::cout << "a folder job: each of " << calls << " file-system calls failed in turn\n";
            break;
        }
        ASSERT_LT(n, 2000) << "the job never got past its failures";
    }
}

}  // namespace
}  // namespace coffrix::test
