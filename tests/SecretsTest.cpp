// No dump of the program holds the password or the keys made from it: not
// on the stack of a thread that made them, not on the password's way to
// its bytes, not in the middle of a job once the key is derived, and not
// after it; the password itself is gone once the key is; and the program
// cannot be dumped at all. The password here is made at run time from a
// masked form, straight into guarded memory, so that neither the test's
// binary nor its heap holds a copy for the search to find.
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "jobs/FileJobs.h"
#include "tests/JobTestSupport.h"
#include "tests/MemoryScan.h"
#include "ui/PasswordRule.h"
#include "ui/ProcessSetup.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

using namespace coffrix;
using namespace coffrix::test;

namespace {

constexpr auto kMaskedPassword = Masked("Plover-quartz 7 sodium locks");

SecretBytes ThePassword()
{
    return Unmasked(kMaskedPassword);
}

// Three stretches of the password's KeyTable.
std::vector<Needle> KeyTableNeedles()
{
    Secret<PasswordKeys> keys;
    Random random;
    const SecretBytes password = ThePassword();
    BuildKeyTable(*keys, random, password.Bytes());
    std::vector<Needle> needles;
    for (const std::size_t at : {1, 400, 960})
        needles.push_back(MaskedNeedle("KeyTable[" + std::to_string(at) + "..]",
                                       std::span<const std::uint8_t>(keys->KeyTable).subspan(at, 32)));
    return needles;
}

// A thread that does `work` and then waits, as a job's thread or a
// worker between tasks does, until this goes: what the work left below
// the thread's frame is still there for the search.
class ThreadAfterWork {
public:
    explicit ThreadAfterWork(const std::function<void()>& work)
        : thread_([this, &work] {
              work();
              done_.set_value();
              release_.get_future().wait();
          })
    {
        done_.get_future().wait();
    }
    ~ThreadAfterWork()
    {
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> done_, release_;
    std::thread thread_;
};

// The first bytes of a .vlt.
std::vector<std::uint8_t> HeaderOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray start = file.read(static_cast<qint64>(kStrongHeaderSize));
    return {start.begin(), start.end()};
}

}  // namespace

TEST(Secrets, NoKeyOrTableIsLeftOnTheStackOfTheThreadThatMadeIt)
{
    const SecretBytes password = ThePassword();
    Secret<StrongKeys> keys;
    MasterKeyScan masters;
    const ThreadAfterWork strongThread([&] {
        const StrongHeader header = NewStrongHeader(kQuickCost);
        ASSERT_TRUE(DeriveStrongKeys(password.Bytes(), header, *keys));
        const StrongHeaderBytes sealed = SealStrongHeader(header, *keys);
        EXPECT_TRUE(StrongHeaderOpens(sealed, *keys));
        masters.AddHeader(sealed);
    });
    Secret<PasswordKeys> classic;
    Secret<MaskTables> masks;
    const ThreadAfterWork classicThread([&] {
        Random random;
        const JobSeeds seeds{kSeed1, kSeed2};
        BuildKeyTable(*classic, random, password.Bytes());
        BuildMaskTable(*classic, seeds, *masks, random);
        const std::optional<ByteText> header = SealHeader(*classic, seeds);
        JobSeeds read;
        EXPECT_TRUE(header && CheckHeader(*classic, *header, read));
    });
    std::vector<Needle> needles = {MaskedNeedle("the header key", keys->header),
                                   MaskedNeedle("the payload key", keys->payload),
                                   MaskedNeedle("KeyTable[1..]", std::span(classic->KeyTable).subspan(1, 32)),
                                   MaskedNeedle("KeyTable[960..]", std::span(classic->KeyTable).subspan(960, 32)),
                                   MaskedNeedle("a mask run", std::span(masks->MaskRuns[3]).subspan(700, 32))};
    const QStringList found = FindInDump(needles, masters);
    EXPECT_TRUE(found.isEmpty()) << found.join("; ").toStdString();
}

TEST(Secrets, APasswordLeavesNoCopyOnItsWayToItsBytes)
{
    // Typed with some accents apart: joined (NFC) on the way to the key,
    // all apart (NFD) on the way there.
    static constexpr auto kTyped = Masked("Cr\xc3\xa8me bru\xcc\x82l\xc3\xa9" "e, e\xcc\x81t\xc3\xa9 a\xcc\x80 9 h");
    static constexpr auto kNfc = Masked("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, \xc3\xa9t\xc3\xa9 \xc3\xa0 9 h");
    static constexpr auto kNfd = Masked("Cre\xcc\x80me bru\xcc\x82le\xcc\x81" "e, e\xcc\x81te\xcc\x81 a\xcc\x80 9 h");
    std::optional<SecretBytes> strong;
    std::optional<JobPassword> both;
    const ThreadAfterWork thread([&] {
        // A heap with holes, as a program's is after a while: a string
        // that grows is then moved, and where it was is freed.
        std::vector<void*> blocks;
        for (std::size_t size = 32; size <= 512; size += 16)
            for (int i = 0; i < 40; ++i)
                blocks.push_back(std::malloc(size));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (i % 2 == 0)
                std::free(std::exchange(blocks[i], nullptr));
        QString problem;
        Random random;
        both = JobPasswordFromUtf8(Unmasked(kNfc).Bytes(), {FileFormat::Strong, FileFormat::Classic}, random, problem);
        strong = PasswordFromUtf8(FileFormat::Strong, Unmasked(kTyped).Bytes(), problem);
        for (void* block : blocks)
            std::free(block);
    });
    ASSERT_TRUE(strong && both);
    EXPECT_TRUE(StillHeld(strong->Data(), kNfc) && strong->Size() == kNfc.size()) << "the password in NFC";
    EXPECT_TRUE(both->Has(FileFormat::Strong) && both->Has(FileFormat::Classic));
    std::vector<Needle> needles = Utf8Needles("the password", kNfc);
    for (Needle& n : Utf8Needles("the password apart", kNfd))
        needles.push_back(std::move(n));
    for (Needle& n : Utf8Needles("the password as typed", kTyped))
        needles.push_back(std::move(n));
    const QStringList found = FindInDump(needles);
    EXPECT_TRUE(found.isEmpty()) << found.join("; ").toStdString();
}

TEST(Secrets, AJobWipesThePasswordOnceItsKeyIsDerived)
{
    const std::vector<Needle> table = KeyTableNeedles();
    {
        Random random;
        JobPassword password = JobPassword::For(FileFormat::Strong, ThePassword(), random);
        password.Add(FileFormat::Classic, ThePassword(), random);
        password.SetUses(2);
        const std::uint8_t* strong = password.StrongPassword().data();
        const std::uint8_t* keyTable = password.ClassicKeys().KeyTable.data();
        password.Spend();
        EXPECT_TRUE(StillHeld(strong, kMaskedPassword)) << "a use is left";
        password.Spend();
        EXPECT_FALSE(StillHeld(strong, kMaskedPassword)) << "the last use wipes the password";
        EXPECT_FALSE(StillHeld(keyTable + 1, table[0].masked)) << "and the classic keys";
    }

    test::Folder folder;
    folder.Write("notes.txt", PseudoText(200'000, 7));
    Random random;
    JobPassword password = JobPassword::For(FileFormat::Strong, ThePassword(), random);
    const std::uint8_t* strong = password.StrongPassword().data();
    std::optional<bool> heldOnceDerived;
    const ProgressFn look = [&](JobStage stage, int) {
        if (stage == JobStage::Compressing && !heldOnceDerived)
            heldOnceDerived = StillHeld(strong, kMaskedPassword);
    };
    const JobOutcome outcome =
        EncryptFile(Native(folder.Path("notes.txt")), password, JobSeeds{}, random, look, TwoThreads());
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_EQ(heldOnceDerived, std::optional<bool>(false)) << "the job reads its file only once the password is gone";
}

TEST(Secrets, TheProgramsCannotBeDumpedOrTraced)
{
    // In a child: the setting is for the whole process and stays.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetUpProcess();
        ::_exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "PR_GET_DUMPABLE is not 0 after SetUpProcess";
}

TEST(Secrets, NoDumpHoldsThePasswordOrTheKeyTableDuringOrAfterAJob)
{
    std::vector<Needle> needles = TextNeedles("the password", kMaskedPassword);
    for (Needle& n : KeyTableNeedles())
        needles.push_back(std::move(n));
    {
        // A copy left on the heap on purpose: the search must find it.
        std::string planted(kMaskedPassword.size(), '\0');
        for (std::size_t i = 0; i < planted.size(); ++i)
            planted[i] = static_cast<char>(kMaskedPassword[i] ^ kNeedleMask);
        ASSERT_EQ(FindInDump(needles).size(), 1) << "the search sees no copy; it would prove nothing";
        volatile char* wipe = planted.data();
        for (std::size_t i = 0; i < planted.size(); ++i)
            wipe[i] = 0;
    }

    for (const FileFormat format : {FileFormat::Strong, FileFormat::Classic}) {
        const bool strong = format == FileFormat::Strong;
        SCOPED_TRACE(strong ? "strong" : "classic");
        test::Folder folder;
        const QByteArray text = PseudoText(3'000'000, 51);
        folder.Write("plans.txt", text);
        QStringList midJob;
        const ProgressFn look = [&](JobStage stage, int percent) {
            if (stage == JobStage::Compressing && percent == 0)
                midJob = FindInDump(needles);
        };
        {
            Random random;
            JobPassword password = JobPassword::For(format, ThePassword(), random);
            JobOptions options = TwoThreads();
            options.format = format;
            const JobOutcome encrypted = EncryptFile(Native(folder.Path("plans.txt")), password,
                                                     JobSeeds{kSeed1, kSeed2}, random, look, options);
            ASSERT_TRUE(encrypted.Succeeded()) << Said(encrypted);
            EXPECT_FALSE(password.Held()) << "the job spent the password";
        }
        MasterKeyScan masters;
        if (strong)
            masters.AddHeader(HeaderOf(folder.Path("plans.txt.vlt")));
        EXPECT_TRUE(midJob.isEmpty()) << "while compressing: " << midJob.join("; ").toStdString();
        const QStringList afterJob = FindInDump(needles, masters);
        EXPECT_TRUE(afterJob.isEmpty()) << "after the job: " << afterJob.join("; ").toStdString();

        QStringList midDecrypt;
        const ProgressFn lookAgain = [&](JobStage stage, int percent) {
            if (stage == JobStage::Decompressing && percent == 0)
                midDecrypt = FindInDump(needles);
        };
        {
            Random random;
            JobPassword password = JobPassword::For(format, ThePassword(), random);
            const JobOutcome decrypted = DecryptFile(Native(folder.Path("plans.txt.vlt")), password, random,
                                                     lookAgain, TwoThreads());
            ASSERT_TRUE(decrypted.Succeeded()) << Said(decrypted);
        }
        EXPECT_TRUE(folder.Read("plans.txt") == text);
        EXPECT_TRUE(midDecrypt.isEmpty()) << "while decrypting: " << midDecrypt.join("; ").toStdString();
        const QStringList afterDecrypting = FindInDump(needles, masters);
        EXPECT_TRUE(afterDecrypting.isEmpty()) << "after decrypting: " << afterDecrypting.join("; ").toStdString();
    }
}
