// The run of several jobs that the windows and the command line share:
// every question asked before the password and decided by its answer, the
// refusals told once, mixed formats asked about once, the password asked
// once and only when a job is to run, a wrong password for the first job
// ending the run, a cancel ending it, and each plan let go as its job ends.
#include "jobs/BatchRun.h"
#include "tests/JobTestSupport.h"
#include "ui/PasswordRule.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Keeps only the last part of the path, decoded from its native bytes, so the log reads the same
// wherever the scratch folder is.
QString NameOf(const QByteArray& path)
{
    return QFileInfo(QFile::decodeName(path)).fileName();
}

// A side that answers every question alike, gives `password`, and writes
// down each call, so that a test sees what was asked, and in what order.
struct Side {
    // The one answer given to every cost, re-encrypt and replace question; Go by default, so an
    // unchanged Side lets each file through.
    BatchAnswer answer = BatchAnswer::Go;
    // What the mixed-formats question returns; false is expected to abandon the run before any
    // password is asked.
    bool mixedAnswer = true;
    std::string password = kPassword;
    QStringList log;
    // Replaced, not appended to, by each refused call, so it holds the last list told.
    std::vector<JobOutcome> refusals;
    // The formats handed to the password call, in the order the run gave them.
    std::vector<FileFormat> formats;
    // Every outcome reported through ended, in the order reported.
    std::vector<JobOutcome> ended;
    // The same seeds are returned for every job; the log's seeds line shows they were asked for
    // once per job.
    JobSeeds seeds{kSeed1, kSeed2};
    // Optional hook run inside the run callback just before a job's work, given that job's step.
    std::function<void(const BatchStep&)> beforeJob;
    // Its token goes to every job's work, so requesting a stop before the run makes the first job
    // see a cancel.
    std::stop_source stop;

    // Every callback adds one line to log before answering, so the log holds the calls in the
    // order RunBatch made them; the callbacks capture this, so the Side must outlive the run.
    BatchCalls Calls()
    {
        BatchCalls calls;
        // A factory: given a label, it returns a callback that logs the label with the chosen
        // file's name and returns answer; the cost and re-encrypt questions share it.
        const auto question = [this](const char* what) {
            return [this, what](const JobPlan& plan) {
                log << QLatin1String(what) + QLatin1Char(' ') + NameOf(plan.Look().chosen);
                return answer;
            };
        };
        calls.costTooHigh = question("cost");
        calls.encryptAgain = question("again");
        // The replace question logs the output's name instead, the file in the way, e.g. "replace
        // a.txt.vlt".
        calls.replace = [this](const JobPlan& plan) {
            log << "replace " + NameOf(plan.Look().output);
            return answer;
        };
        // Gets the whole list of refusals and the number of files in one call, logged as e.g.
        // "refused 1 of 4".
        calls.refused = [this](const std::vector<JobOutcome>& told, std::size_t files) {
            log << QStringLiteral("refused %1 of %2").arg(told.size()).arg(files);
            refusals = told;
        };
        // Gets the counts of classic and strong files, e.g. "mixed 1 1" for one of each.
        calls.mixedFormats = [this](int classic, int strong) {
            log << QStringLiteral("mixed %1 %2").arg(classic).arg(strong);
            return mixedAnswer;
        };
        // Turns the password's UTF-8 bytes into keys for the asked formats with a fresh generator;
        // the problem text and the file list are not looked at.
        calls.password = [this](const std::vector<FileFormat>& asked, const std::vector<BatchFile>&) {
            log << "password";
            formats = asked;
            Random random;
            QString problem;
            return JobPasswordFromUtf8({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                                       asked, random, problem);
        };
        // Returns a reference to the member, which lives as long as the Side; the index logged is
        // 0-based.
        calls.seeds = [this](const BatchStep& step) -> const JobSeeds& {
            log << QStringLiteral("seeds %1").arg(step.index);
            return seeds;
        };
        // Logs the 1-based position and the count, e.g. "run 2/3 b.vlt", runs beforeJob between
        // the previous job and this one, then does the work with an empty first argument and the
        // stop token.
        calls.run = [this](const BatchStep& step, const BatchWork& work) {
            log << QStringLiteral("run %1/%2 %3").arg(step.index + 1).arg(step.count).arg(NameOf(step.file.plan.Look().chosen));
            if (beforeJob)
                beforeJob(step);
            return work({}, stop.get_token());
        };
        calls.ended = [this](const JobOutcome& outcome, const BatchStep&) { ended.push_back(outcome); };
        return calls;
    }
};

// Starts from the mode and TwoThreads() options, then adds each name as a native path in the
// folder; names need not exist, so a missing file reaches RunBatch as it is.
BatchJobs Jobs(JobMode mode, const Folder& folder, const QStringList& names)
{
    BatchJobs jobs{mode, {}, {}, TwoThreads()};
    for (const QString& name : names)
        jobs.paths.push_back(Native(folder.Path(name)));
    return jobs;
}

// A fresh generator for each run.
BatchResult RunWith(const BatchJobs& jobs, Side& side)
{
    Random random;
    return RunBatch(jobs, random, side.Calls());
}

}  // namespace

TEST(BatchRun, EachQuestionComesBeforeThePasswordAndItsAnswerDecidesTheFile)
{
    struct Case {
        BatchAnswer answer;
        QStringList left;  // the folder afterwards
        std::size_t planned, skipped, refused;
        std::vector<JobStatus> refusals;
        QStringList runs;
    };
    // a.txt already has its .vlt in the way (the replace question), b.vlt's name looks encrypted
    // (the re-encrypt question), and gone.txt is never written, so it is refused as ReadFailed in
    // every case; Go encrypts all three, Skip leaves a and b as they were, and Refuse adds them to
    // the refusals.
    const Case cases[] = {
        {BatchAnswer::Go, {"a.txt.vlt", "b.vlt.vlt", "c.txt.vlt"}, 3, 0, 1, {JobStatus::ReadFailed},
         {"run 1/3 a.txt", "run 2/3 b.vlt", "run 3/3 c.txt"}},
        {BatchAnswer::Skip, {"a.txt", "a.txt.vlt", "b.vlt", "c.txt.vlt"}, 1, 2, 1, {JobStatus::ReadFailed},
         {"run 1/1 c.txt"}},
        {BatchAnswer::Refuse, {"a.txt", "a.txt.vlt", "b.vlt", "c.txt.vlt"}, 1, 0, 3,
         {JobStatus::OutputExists, JobStatus::LooksEncrypted, JobStatus::ReadFailed}, {"run 1/1 c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        Folder folder;
        folder.Write("a.txt", "a");
        folder.Write("a.txt.vlt", "in the way");
        folder.Write("b.vlt", "a name that looks encrypted");
        folder.Write("c.txt", "c");
        Side side;
        side.answer = c.answer;
        const BatchResult result = RunWith(Jobs(JobMode::Encrypt, folder, {"a.txt", "b.vlt", "c.txt", "gone.txt"}), side);

        EXPECT_EQ(folder.Entries(), c.left);
        EXPECT_EQ(result.files, 4u);
        EXPECT_EQ(result.planned, c.planned);
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_EQ(result.done, c.planned);
        EXPECT_EQ(result.Unsuccessful(), c.refused);
        std::vector<JobStatus> refusals;
        for (const JobOutcome& refusal : side.refusals)
            refusals.push_back(refusal.status);
        EXPECT_EQ(refusals, c.refusals) << "the refusals, in the files' order";
        // The questions in the files' order, the refusals told once, the
        // password once, then each job with fresh seeds.
        QStringList expected{"replace a.txt.vlt", "again b.vlt", QStringLiteral("refused %1 of 4").arg(c.refused),
                             "password"};
        // Seeds are logged with the 0-based index and runs with the 1-based one, a seeds line
        // before each run.
        for (qsizetype i = 0; i < c.runs.size(); ++i)
            expected << QStringLiteral("seeds %1").arg(i) << c.runs[i];
        EXPECT_EQ(side.log, expected);
    }
}

TEST(BatchRun, AFolderInTheClassicFormatIsRefusedBeforeThePassword)
{
    Folder folder;
    ASSERT_TRUE(QDir().mkpath(folder.Path("Photos")));
    folder.Write("Photos/a.jpg", "a");
    folder.Write("b.txt", "b");
    Side side;
    BatchJobs jobs = Jobs(JobMode::Encrypt, folder, {"Photos", "b.txt"});
    // Folders are allowed as inputs and the classic format is chosen; the refused folder is left
    // as it was and b.txt still runs.
    jobs.places.folders = true;
    jobs.options.format = FileFormat::Classic;
    const BatchResult result = RunWith(jobs, side);
    EXPECT_EQ(result.refused, 1u);
    ASSERT_EQ(side.refusals.size(), 1u);
    EXPECT_EQ(side.refusals[0].status, JobStatus::FolderNotStrong);
    EXPECT_EQ(side.log, (QStringList{"refused 1 of 2", "password", "seeds 0", "run 1/1 b.txt"}));
    EXPECT_EQ(folder.Entries(), (QStringList{"Photos", "b.txt.vlt"})) << "the folder as it was";
}

TEST(BatchRun, AKeyBeyondTheRunsCostRunsOnlyWhenAllowedAndForItsFileAlone)
{
    struct Case {
        BatchAnswer answer;
        bool restored;
        std::size_t refused;
    };
    for (const Case& c : {Case{BatchAnswer::Go, true, 0}, Case{BatchAnswer::Skip, false, 0},
                          Case{BatchAnswer::Refuse, false, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        Folder folder;
        folder.Write("dear.txt", "costly");
        JobOptions writing = TwoThreads();
        // The file is written with a first cost value of 2 and the quick memory limit, while the
        // decrypt allows at most kQuickCost, so its key counts as beyond the run's cost.
        writing.cost = {2, kQuickCost.memlimit};
        ASSERT_TRUE(Encrypt(folder.Path("dear.txt"), writing).Succeeded());
        Side side;
        side.answer = c.answer;
        BatchJobs jobs = Jobs(JobMode::Decrypt, folder, {"dear.txt.vlt"});
        jobs.options.mostCost = kQuickCost;
        const BatchResult result = RunWith(jobs, side);

        EXPECT_EQ(result.done, c.restored ? 1u : 0u);
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_EQ(folder.Entries(), QStringList{c.restored ? "dear.txt" : "dear.txt.vlt"});
        EXPECT_EQ(side.log.contains("password"), c.restored) << "no password is asked for when no job is to run";
        if (c.refused) {
            ASSERT_EQ(side.refusals.size(), 1u);
            EXPECT_EQ(side.refusals[0].status, JobStatus::CostTooHigh);
        }
    }
}

TEST(BatchRun, MixedFormatsAreAskedAboutOnceBeforeThePasswordAndNoAbandonsTheRun)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Folder folder;
        folder.Write("old.txt", "classic");
        folder.Write("new.txt", "strong");
        ASSERT_TRUE(Encrypt(folder.Path("old.txt"), TwoThreads(), {}, FileFormat::Classic).Succeeded());
        ASSERT_TRUE(Encrypt(folder.Path("new.txt")).Succeeded());
        Side side;
        side.mixedAnswer = yes;
        const BatchResult result = RunWith(Jobs(JobMode::Decrypt, folder, {"old.txt.vlt", "new.txt.vlt"}), side);

        EXPECT_EQ(result.abandoned, !yes);
        // With No the log has a single line, so the first two lines are just the question.
        EXPECT_EQ(side.log.mid(0, 2), yes ? (QStringList{"mixed 1 1", "password"}) : QStringList{"mixed 1 1"});
        if (yes) {
            EXPECT_EQ(side.formats, (std::vector<FileFormat>{FileFormat::Classic, FileFormat::Strong}));
            EXPECT_EQ(result.done, 2u);
            EXPECT_TRUE(result.openedClassic && result.openedStrong);
            EXPECT_EQ(folder.Entries(), (QStringList{"new.txt", "old.txt"}));
        } else {
            EXPECT_EQ(folder.Entries(), (QStringList{"new.txt.vlt", "old.txt.vlt"})) << "nothing ran";
        }
    }
}

TEST(BatchRun, TheFirstJobsCheckDecidesThePasswordALaterOneFailsAlone)
{
    struct Case {
        const char* first;
        const char* second;
        bool wrongPassword;
        std::size_t done, failed, notRun, ended;
    };
    // In the first case one.txt's own check fails, so the run stops on a wrong password, two.txt
    // is not run and nothing is ended; in the second the first job passes and two.txt fails on its
    // own as an ended, failed job.
    const Case cases[] = {
        {"another password", kPassword, true, 0, 0, 1, 0},
        {kPassword, "another password", false, 1, 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Folder folder;
        // Each file is written with its own password, straight through EncryptFile.
        for (const auto& [name, password] : {std::pair{"one.txt", c.first}, std::pair{"two.txt", c.second}}) {
            folder.Write(name, name);
            JobPassword keys = PasswordFor(FileFormat::Strong, password);
            Random random;
            ASSERT_TRUE(EncryptFile(Native(folder.Path(name)), keys, {}, random, {}, TwoThreads()).Succeeded());
        }
        Side side;
        const BatchResult result = RunWith(Jobs(JobMode::Decrypt, folder, {"one.txt.vlt", "two.txt.vlt"}), side);

        EXPECT_EQ(result.wrongPassword, c.wrongPassword);
        EXPECT_EQ(result.done, c.done);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.notRun, c.notRun);
        EXPECT_EQ(side.ended.size(), c.ended) << "a wrong password that ends the run is the result's, not an outcome";
        EXPECT_EQ(result.last.status, JobStatus::WrongPassword);
        EXPECT_TRUE(folder.Entries().contains("two.txt.vlt")) << "the second file kept";
    }
}

TEST(BatchRun, ACancelledJobEndsTheRunAndTheRestAreNotRun)
{
    Folder folder;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        folder.Write(name, name);
    Side side;
    // Stopped before the run starts, so the first job is cancelled at once; it counts as failed,
    // and the two after it count as not run.
    side.stop.request_stop();
    const BatchResult result = RunWith(Jobs(JobMode::Encrypt, folder, {"a.txt", "b.txt", "c.txt"}), side);

    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_EQ(result.notRun, 2u);
    EXPECT_EQ(result.Unsuccessful(), 3u);
    ASSERT_EQ(side.ended.size(), 1u);
    EXPECT_EQ(side.ended[0].status, JobStatus::Cancelled);
    EXPECT_EQ(side.log.filter("run ").size(), 1);
    EXPECT_EQ(folder.Entries(), (QStringList{"a.txt", "b.txt", "c.txt"}));
}

TEST(BatchRun, EachPlanLetsGoOfItsFilesAsItsJobEnds)
{
    // The first file, encrypted and deleted, must not be held open while
    // the second's job runs: its space comes back at once.
    Folder folder;
    folder.Write("a.txt", PseudoText(100'000, 5));
    folder.Write("b.txt", "b");
    Side side;
    QStringList held;
    side.beforeJob = [&](const BatchStep& step) {
        if (step.index != 1)
            return;
        // Lists this process's open descriptors on Linux and keeps any whose target contains
        // "a.txt", which also matches a.txt.vlt, so the written output must be closed too; an
        // unreadable link gives an empty name and is passed over.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (target.find("a.txt") != std::string::npos)
                held << QString::fromStdString(target);
        }
    };
    const BatchResult result = RunWith(Jobs(JobMode::Encrypt, folder, {"a.txt", "b.txt"}), side);

    EXPECT_EQ(result.done, 2u);
    EXPECT_TRUE(held.isEmpty()) << held.join(", ").toStdString();
}
