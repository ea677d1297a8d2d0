// The look at the output folder's free space before the password: a .vlt
// that may not fit is refused with nothing written, and the room the look
// asks for is never less than what a job writes, at the edges of the
// pieces of either compressed form.
#include "jobs/BatchRun.h"
#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/ZstdFrames.h"
#include "jobs/internal/FreeSpace.h"
#include "tests/JobTestSupport.h"

#include <QFileInfo>

using namespace coffrix;
using namespace coffrix::test;

namespace {

constexpr auto kPiece = static_cast<qsizetype>(kPieceSize);

struct Source {
    const char* why;
    qsizetype size;
    bool random;  // what will not compress: the .vlt's worst case
};

const Source kSources[] = {
    {"an empty file still has its one member", 0, true},
    {"a single byte", 1, true},
    {"one whole piece of random bytes", kPiece, true},
    {"a piece and a byte: a second member", kPiece + 1, true},
    {"three pieces and a half of random bytes", 3 * kPiece + kPiece / 2, true},
    {"one whole frame's piece of random bytes", static_cast<qsizetype>(kFramePieceSize), true},
    {"a frame's piece and a byte: a second frame", static_cast<qsizetype>(kFramePieceSize) + 1, true},
    {"text, which shrinks", 2 * kPiece + 77, false},
};

}  // namespace

TEST(FreeSpace, TheRoomAskedForIsNeverLessThanTheVltWritten)
{
    for (const FileFormat format : kFileFormats) {
        for (const Source& row : kSources) {
            SCOPED_TRACE(std::string(row.why) + (format == FileFormat::Strong ? ", strong" : ", classic"));
            test::Folder folder;
            folder.Write("s.bin", row.random ? RandomBytes(row.size, 5) : PseudoText(row.size, 5));
            const std::int64_t bound = VltBound(row.size);
            // With exactly the bound free the job is not refused, and what
            // it writes fits in it.
            JobOptions options = TwoThreads();
            options.faults.freeSpace = bound;
            const JobOutcome outcome = Encrypt(folder.Path("s.bin"), options, {}, format);
            ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
            EXPECT_LE(QFileInfo(folder.Path("s.bin.vlt")).size(), bound);
        }
    }
}

TEST(FreeSpace, AVltThatMayNotFitIsRefusedBeforeThePasswordWithNothingWritten)
{
    test::Folder folder;
    const QByteArray content = RandomBytes(300'000, 9);
    folder.Write("big.bin", content);
    const std::int64_t bound = VltBound(content.size());
    JobOptions options = TwoThreads();
    options.faults.freeSpace = bound - 1;
    bool keyDerived = false;
    const JobOutcome outcome = Encrypt(folder.Path("big.bin"), options, [&](JobStage stage, int) {
        keyDerived = keyDerived || stage == JobStage::PreparingKey;
    });
    EXPECT_EQ(outcome.status, JobStatus::NotEnoughSpace) << Said(outcome);
    EXPECT_EQ(outcome.spaceNeeded, static_cast<std::uint64_t>(bound));
    EXPECT_EQ(outcome.spaceFree, static_cast<std::uint64_t>(bound - 1));
    EXPECT_EQ(QFile::decodeName(outcome.path), QFileInfo(folder.Path("")).absoluteFilePath() + '/')
        << "the refusal names the output's folder";
    EXPECT_FALSE(keyDerived) << "no key is derived for a job that cannot fit";
    EXPECT_EQ(folder.Entries(), QStringList{"big.bin"}) << "nothing made, nothing removed";
    EXPECT_TRUE(folder.Read("big.bin") == content);
    const QString said = QString::fromStdString(Said(outcome));
    EXPECT_TRUE(said.startsWith("There is not enough space in " + QFile::decodeName(outcome.path) + " for big.bin.vlt: 1 KiB more is needed"))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith("big.bin was not changed.")) << said.toStdString();

    // A run looks before it asks for the password, and tells the refusal.
    BatchJobs jobs{JobMode::Encrypt, {Native(folder.Path("big.bin"))}, {}, options};
    bool asked = false;
    std::vector<JobOutcome> told;
    BatchCalls calls;
    calls.refused = [&](const std::vector<JobOutcome>& refusals, std::size_t) { told = refusals; };
    calls.password = [&](const std::vector<FileFormat>&, const std::vector<BatchFile>&) {
        asked = true;
        return std::optional<JobPassword>{};
    };
    Random random;
    RunBatch(jobs, random, calls);
    EXPECT_FALSE(asked) << "the password is not asked for a run that cannot fit";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, JobStatus::NotEnoughSpace);
    EXPECT_EQ(folder.Entries(), QStringList{"big.bin"});
}

TEST(FreeSpace, OnlyWhatCanBeKnownBeforeTheJobIsWeighed)
{
    test::Folder folder;
    folder.Write("t.txt", PseudoText(50'000, 3));
    ASSERT_TRUE(Encrypt(folder.Path("t.txt")).Succeeded());
    // A sparse file's length says nothing of its .vlt: a 64 MiB hole
    // compresses to almost nothing.
    {
        QFile sparse(folder.Path("hole.img"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(64 << 20));
    }
    JobOptions options = TwoThreads();
    options.faults.freeSpace = 4096;
    const struct {
        const char* why;
        JobMode mode;
        const char* name;
    } rows[] = {
        {"a .vlt does not record its restored size yet", JobMode::Decrypt, "t.txt.vlt"},
        {"a sparse file", JobMode::Encrypt, "hole.img"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const JobPlan plan(row.mode, Native(folder.Path(row.name)), {}, kReaderMostCost, options.faults);
        EXPECT_TRUE(plan.Look().Succeeded()) << Said(plan.Look());
    }
    const JobPlan dense(JobMode::Encrypt, Native(folder.Path("t.txt.vlt")), {}, kReaderMostCost, options.faults);
    EXPECT_EQ(dense.Look().status, JobStatus::NotEnoughSpace) << "a file of known size is weighed";
}
