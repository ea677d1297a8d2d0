// What a strong file's key may cost a reader: a header that asks more than
// the reader allows is refused before the password is used (and the look
// says so before it is asked for), a key that needs more memory than the
// system can give is refused before any is taken, and a stop request ends
// a job at once while Argon2id still runs.
#include "jobs/FileJobs.h"
#include "jobs/internal/KeyDerivation.h"
#include "jobs/internal/MemoryRoom.h"
#include "tests/JobTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A strong file of a few bytes whose header asks for `cost`. Its MAC was
// made for the least cost, so whatever key is derived does not open it:
// only what happens before the MAC is checked can be seen.
QByteArray AskingFor(const StrongCost& cost)
{
    QByteArray vlt = StrongVlt(QByteArray(), kPassword, kQuickCost);
    for (int i = 0; i < 4; ++i)
        vlt[9 + i] = static_cast<char>(cost.opslimit >> (8 * i));
    for (int i = 0; i < 8; ++i)
        vlt[13 + i] = static_cast<char>(cost.memlimit >> (8 * i));
    return vlt;
}

// The stages a job went through.
struct Stages {
    std::vector<JobStage> seen;
    ProgressFn Fn()
    {
        return [this](JobStage stage, int) {
            if (seen.empty() || seen.back() != stage)
                seen.push_back(stage);
        };
    }
    bool Saw(JobStage stage) const { return std::find(seen.begin(), seen.end(), stage) != seen.end(); }
};

// Waits (at most a minute) until no derivation is under way: an abandoned
// one must not run on into the next test.
bool DerivationsEnd()
{
    for (int i = 0; i < 6000 && DerivationsUnderWay() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return DerivationsUnderWay() == 0;
}

}  // namespace

TEST(KeyCost, AKeyCostingMoreThanTheReaderAllowsIsRefusedBeforeThePasswordIsUsed)
{
    struct Case {
        StrongCost asks;
        StrongCost allowed;
        JobStatus status;
        std::string what;
    };
    const StrongCost gigabyte{4, 1024 * kMiB};
    const std::vector<Case> cases = {
        {kStrongMostCost, kReaderMostCost, JobStatus::CostTooHigh, "the format's most, against the default"},
        {{5, 8 * kMiB}, kReaderMostCost, JobStatus::CostTooHigh, "one pass more than the default"},
        {{1, 1024 * kMiB + 1024}, kReaderMostCost, JobStatus::CostTooHigh, "1 KiB more than the default"},
        {gigabyte, kReaderMostCost, JobStatus::Success, "the default's very edge"},
        {{2, 16 * kMiB}, {2, 8 * kMiB}, JobStatus::CostTooHigh, "a reader that allows less"},
        {{2, 16 * kMiB}, {2, 16 * kMiB}, JobStatus::Success, "a reader that allows that much"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Folder folder;
        folder.Write("t.bin.vlt", AskingFor(c.asks));
        const QByteArray path = Native(folder.Path("t.bin.vlt"));
        // The look, before any password: the cost and what was allowed.
        {
            JobPlan plan(JobMode::Decrypt, path, {}, c.allowed);
            const JobOutcome& look = plan.Look();
            EXPECT_EQ(look.status, c.status) << Said(look);
            EXPECT_TRUE(look.cost == c.asks);
            if (c.status != JobStatus::CostTooHigh)
                continue;  // a key of a gigabyte is not derived here
            EXPECT_TRUE(look.allowedCost == c.allowed);
        }

        // The job refuses it as the look did, without deriving anything.
        Stages stages;
        JobOptions options = TwoThreads();
        options.mostCost = c.allowed;
        const JobOutcome outcome = Decrypt(folder.Path("t.bin.vlt"), kPassword, options, stages.Fn());
        EXPECT_EQ(outcome.status, JobStatus::CostTooHigh) << Said(outcome);
        EXPECT_FALSE(stages.Saw(JobStage::CheckingPassword)) << "no key is derived";
        EXPECT_EQ(folder.Entries(), QStringList{"t.bin.vlt"});
    }

    // The sentence names both costs, and what allows the file.
    test::Folder folder;
    folder.Write("big.vlt", AskingFor(kStrongMostCost));
    const QString said = OutcomeMessage(JobPlan(JobMode::Decrypt, Native(folder.Path("big.vlt"))).Look());
    EXPECT_TRUE(said.contains("16 passes over 4 GiB") && said.contains("allows by default (4 passes over 1 GiB)")
                && said.contains("--max-cost 16:4096"))
        << said.toStdString();
}

TEST(KeyCost, AJobGivenAPlanWeighsTheCostAgainstItsOwnAllowance)
{
    // The windows ask, and run the job on the plan the look refused with
    // an allowance the user gave for that file alone.
    test::Folder folder;
    folder.Write("t.bin.vlt", AskingFor({2, 16 * kMiB}));
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        JobPlan plan(JobMode::Decrypt, Native(folder.Path("t.bin.vlt")), {}, {1, 8 * kMiB});
        ASSERT_EQ(plan.Look().status, JobStatus::CostTooHigh);
        JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
        Random random;
        JobOptions options = TwoThreads();
        options.mostCost = allowed ? StrongCost{2, 16 * kMiB} : StrongCost{4, 8 * kMiB};
        Stages stages;
        const JobOutcome outcome = DecryptFile(plan, password, random, stages.Fn(), options);
        // Allowed, the key is derived and the MAC, made for another cost,
        // fails; otherwise the job refuses as the look did.
        EXPECT_EQ(outcome.status, allowed ? JobStatus::WrongPassword : JobStatus::CostTooHigh) << Said(outcome);
        EXPECT_EQ(stages.Saw(JobStage::CheckingPassword), allowed);
    }
}

TEST(KeyCost, AKeyNeedingMoreMemoryThanThereIsIsRefusedBeforeAnyIsTaken)
{
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypting" : "decrypting");
        test::Folder folder;
        const QByteArray content = PseudoText(5000, 7);
        folder.Write("t.bin", content);
        if (!encrypt) {
            ASSERT_TRUE(Encrypt(folder.Path("t.bin")).Succeeded());
            ASSERT_EQ(folder.Entries(), QStringList{"t.bin.vlt"});
        }
        const QStringList before = folder.Entries();
        JobOptions options = TwoThreads();
        options.cost = {1, 16 * kMiB};
        options.faults.memoryRoom = static_cast<std::int64_t>(6 * kMiB + 12345);
        Stages stages;
        const JobOutcome outcome = encrypt ? Encrypt(folder.Path("t.bin"), options, stages.Fn())
                                           : Decrypt(folder.Path("t.bin.vlt"), kPassword, options, stages.Fn());
        EXPECT_EQ(outcome.status, JobStatus::NotEnoughMemory) << Said(outcome);
        EXPECT_EQ(outcome.memoryRoom, 6 * kMiB + 12345);
        EXPECT_FALSE(stages.Saw(JobStage::PreparingKey) || stages.Saw(JobStage::CheckingPassword));
        EXPECT_EQ(folder.Entries(), before) << "nothing made, nothing removed";
        const QString said = Said(outcome).c_str();
        EXPECT_TRUE(said.contains(encrypt ? "16 MiB" : "8 MiB") && said.contains("only 6 MiB")) << said.toStdString();

        // With the room it needs, the same job runs.
        options.faults.memoryRoom = static_cast<std::int64_t>(16 * kMiB);
        EXPECT_TRUE((encrypt ? Encrypt(folder.Path("t.bin"), options)
                             : Decrypt(folder.Path("t.bin.vlt"), kPassword, options))
                        .Succeeded());
    }
}

// Files that stand for /proc and /sys, as MemoryRoom reads them.
class FakeSystem {
public:
    void Put(const QString& path, const QByteArray& text) const
    {
        const QString full = dir_.path() + path;
        QDir().mkpath(full.left(full.lastIndexOf('/')));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    std::string Root() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

TEST(KeyCost, TheMemoryRoomIsTheLeastThatTheSystemAndEveryCgroupAboveLeave)
{
    const QByteArray meminfo = "MemTotal:       8000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n";
    const QByteArray v2Mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    const QByteArray v1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                               "36 31 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
    const auto bytes = [](std::uint64_t n) { return QByteArray::number(static_cast<qulonglong>(n)); };
    struct Case {
        std::map<QString, QByteArray> files;
        std::optional<std::uint64_t> room;
        std::string what;
    };
    const std::vector<Case> cases = {
        {{{"/proc/meminfo", meminfo}}, std::uint64_t{4000000} * 1024, "MemAvailable alone"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "0::/user/app\n"},
          {"/proc/self/mountinfo", v2Mount},
          {"/sys/fs/cgroup/user/app/memory.max", bytes(300 * kMiB) + "\n"},
          {"/sys/fs/cgroup/user/app/memory.current", bytes(100 * kMiB) + "\n"},
          {"/sys/fs/cgroup/user/app/memory.stat", "anon 1\ninactive_file " + bytes(20 * kMiB) + "\nactive_file 7\n"},
          {"/sys/fs/cgroup/user/memory.max", "max\n"},
          {"/sys/fs/cgroup/user/memory.current", bytes(900 * kMiB)}},
         220 * kMiB, "v2: its own limit, less what is charged but for idle file pages; a parent without one"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "0::/user/app\n"},
          {"/proc/self/mountinfo", v2Mount},
          {"/sys/fs/cgroup/user/app/memory.max", bytes(300 * kMiB)},
          {"/sys/fs/cgroup/user/app/memory.current", bytes(100 * kMiB)},
          {"/sys/fs/cgroup/user/memory.max", bytes(250 * kMiB)},
          {"/sys/fs/cgroup/user/memory.current", bytes(200 * kMiB)}},
         50 * kMiB, "v2: a parent's limit is lower"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "0::/app\n"},
          {"/proc/self/mountinfo", v2Mount},
          {"/sys/fs/cgroup/app/memory.max", bytes(100 * kMiB)},
          {"/sys/fs/cgroup/app/memory.current", bytes(150 * kMiB)}},
         0, "v2: charged beyond its limit"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "5:cpu:/a\n4:memory,foo:/jobs/one\n0::/\n"},
          {"/proc/self/mountinfo", v1Mount},
          {"/sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", bytes(1024 * kMiB)},
          {"/sys/fs/cgroup/memory/jobs/one/memory.usage_in_bytes", bytes(900 * kMiB)},
          {"/sys/fs/cgroup/memory/jobs/one/memory.stat",
           "inactive_file 1\ntotal_inactive_file " + bytes(100 * kMiB) + "\n"},
          {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", bytes(900 * kMiB)}},
         224 * kMiB, "v1: the memory controller's hierarchy, idle file pages of the whole subtree"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "0::/outside/of/view\n"},
          {"/proc/self/mountinfo", "30 22 0:26 /inside /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/memory.max", bytes(64 * kMiB)},
          {"/sys/fs/cgroup/memory.current", bytes(32 * kMiB)}},
         32 * kMiB, "a mount of another part of the hierarchy: its top is asked"},
        {{{"/proc/meminfo", meminfo},
          {"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", "30 22 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/my cgroup/a/memory.max", bytes(64 * kMiB)},
          {"/sys/fs/my cgroup/a/memory.current", bytes(16 * kMiB)}},
         48 * kMiB, "a mount point with a space, escaped"},
        {{{"/proc/meminfo", "MemTotal: 5 kB\n"}}, std::nullopt, "nothing that tells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        for (const auto& [path, text] : c.files)
            system.Put(path, text);
        EXPECT_EQ(MemoryRoom(system.Root()), c.room);
    }
    // On this machine, something is known and it is not nothing.
    EXPECT_GT(MemoryRoom().value_or(1), 0u);
}

TEST(KeyCost, AStopDuringTheKeyEndsTheJobWhileArgon2idStillRuns)
{
    // About two seconds of Argon2id: the job must end long before.
    const StrongCost slow{16, 128 * kMiB};
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "preparing the key" : "checking the password");
        test::Folder folder;
        const QByteArray content = PseudoText(5000, 3);
        folder.Write("t.bin", content);
        if (!encrypt) {
            folder.Write("t.bin.vlt", AskingFor(slow));
            QFile::remove(folder.Path("t.bin"));
        }
        const QStringList before = folder.Entries();
        std::stop_source stop;
        JobOptions options = TwoThreads();
        options.cost = slow;
        options.mostCost = slow;
        options.stop = stop.get_token();
        // Cancel, pressed a moment after the stage shows: Argon2id is under
        // way by then.
        const JobStage keyStage = encrypt ? JobStage::PreparingKey : JobStage::CheckingPassword;
        std::jthread cancel;
        const ProgressFn progress = [&](JobStage stage, int) {
            if (stage == keyStage && !cancel.joinable())
                cancel = std::jthread([&stop] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    stop.request_stop();
                });
        };
        const JobOutcome outcome = encrypt ? Encrypt(folder.Path("t.bin"), options, progress)
                                           : Decrypt(folder.Path("t.bin.vlt"), kPassword, options, progress);
        EXPECT_GT(DerivationsUnderWay(), 0) << "the job returned before its key could have been derived";
        cancel.join();
        EXPECT_EQ(outcome.status, JobStatus::Cancelled) << Said(outcome);
        EXPECT_EQ(folder.Entries(), before);
        if (encrypt) {
            EXPECT_TRUE(folder.Read("t.bin") == content);
        }
        EXPECT_TRUE(DerivationsEnd()) << "the abandoned derivation ends on its own";
    }
}
