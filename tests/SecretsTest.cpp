// No dump of the program holds the password or the keys made from it: not
// in the middle of a job once the key is derived, and not after it. The
// password here is made at run time from a masked form, straight into
// guarded memory, so that neither the test's binary nor its heap holds a
// copy for the search to find.
#include "cipher/KeyTable.h"
#include "jobs/FileJobs.h"
#include "tests/JobTestSupport.h"
#include "tests/MemoryScan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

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

}  // namespace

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
        Folder folder;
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
        EXPECT_TRUE(midJob.isEmpty()) << "while compressing: " << midJob.join("; ").toStdString();
        EXPECT_TRUE(FindInDump(needles).isEmpty()) << "after the job: " << FindInDump(needles).join("; ").toStdString();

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
        EXPECT_TRUE(FindInDump(needles).isEmpty()) << "after decrypting";
    }
}
