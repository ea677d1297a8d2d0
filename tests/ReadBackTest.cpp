// The read-back of a restored file, on its own: the verdict and the first
// reason for it, a job that ends without asking for the verdict, and each
// call the reader makes failing in turn. Each runs in the test's temporary
// folder and, where there is one, in a tmpfs folder, which are read
// differently (see DeviceReader.h).
#include "jobs/internal/ReadBack.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/vfs.h>

using namespace coffrix;

namespace {

// The folders a read-back is tried in.
std::vector<QString> Places()
{
    std::vector<QString> places{QString()};
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        places.push_back(QStringLiteral("/dev/shm/coffrix-test-XXXXXX"));
    return places;
}

// What a member claims of itself, and the bytes the file gets for it.
struct Piece {
    std::uint32_t claimedSize;
    std::uint32_t claimedCrc;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> Noise(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

std::uint32_t Crc(const std::vector<std::uint8_t>& bytes)
{
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

Piece Honest(std::vector<std::uint8_t> bytes)
{
    return {static_cast<std::uint32_t>(bytes.size()), Crc(bytes), std::move(bytes)};
}

// A job, a folder with a new file in it, and the read-back of that file.
// The folder's calls pass no faults: only the reader meets the job's.
struct Bench {
    explicit Bench(const QString& place, const JobFaults& faults = {})
        : dir(place.isEmpty() ? std::make_unique<QTemporaryDir>() : std::make_unique<QTemporaryDir>(place))
    {
        options.faults = faults;
        job = std::make_unique<Job>(QByteArray("f.vlt"), password, seeds, random, progress, options);
        job->outcome.output = "f";
        FileError error;
        EXPECT_TRUE(folder.Open(QFile::encodeName(dir->path()), error));
        file = std::make_unique<NewFile>(folder, QByteArray("f"), NewFileOptions{.sparse = true});
        EXPECT_TRUE(file->Create(error));
        readBack = std::make_unique<ReadBack>(*job, *file);
    }

    // Writes the pieces as the member writer would, each told as written.
    void Write(const std::vector<Piece>& pieces)
    {
        FileError error;
        for (const Piece& piece : pieces) {
            ASSERT_TRUE(file->Append(piece.bytes, error));
            readBack->Written({piece.claimedSize, piece.claimedCrc}, file->Size(), file->Stored());
        }
    }

    // Flushes the file as the job does, then asks for the verdict.
    JobOutcome Verdict()
    {
        FileError error;
        if (!file->Flush(error) || !file->DropCachedPages(error))
            job->Fail(error);
        const bool passed = !job->Halted() && readBack->Finish();
        readBack.reset();
        return job->Finish(passed);
    }

    std::unique_ptr<QTemporaryDir> dir;
    JobOptions options;
    JobPassword password;
    JobSeeds seeds{};
    Random random{};
    ProgressFn progress;
    std::unique_ptr<Job> job;
    coffrix::Folder folder;
    std::unique_ptr<NewFile> file;
    std::unique_ptr<ReadBack> readBack;
};

}  // namespace

TEST(ReadBack, TellsTheFirstReasonAFileDoesNotReadBack)
{
    const auto first = Noise(300'000, 1), big = Noise(5'000'000, 2), last = Noise(70'000, 3);
    Piece wrong = Honest(big);
    wrong.claimedCrc ^= 1;
    Piece longer = Honest(last);
    longer.bytes.push_back(0);  // a byte no member holds
    Piece shorter = Honest(last);
    shorter.claimedSize += 10;  // bytes the file never got
    const Piece emptyButWrong{0, 0x1234, {}};
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        const char* reason;  // empty: it reads back
    };
    const Case cases[] = {
        {"members as written", {Honest(first), Honest({}), Honest(big), Honest(last)}, ""},
        {"nothing at all", {Honest({})}, ""},
        {"a member's bytes differ", {Honest(first), wrong, Honest(last)}, "it did not read back as what was decoded"},
        {"a byte after the last member", {Honest(first), longer}, "it holds more than was decoded"},
        {"a member cut short", {Honest(first), shorter}, "it holds less than was decoded"},
        // The empty member is wrong first; the bytes after it, which no
        // member is left to hold, follow from that.
        {"an empty member with a CRC", {Honest(first), emptyButWrong, Honest(last)},
         "it did not read back as what was decoded"},
    };
    for (const QString& place : Places()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (place.isEmpty() ? "" : ", in tmpfs"));
            Bench bench(place);
            bench.Write(c.pieces);
            const JobOutcome outcome = bench.Verdict();
            if (*c.reason) {
                EXPECT_EQ(outcome.status, JobStatus::CheckFailed);
                EXPECT_EQ(outcome.reason.toStdString(), c.reason);
            } else {
                EXPECT_EQ(outcome.status, JobStatus::Success) << outcome.reason.toStdString();
            }
        }
    }
}

TEST(ReadBack, ReadsFromTheDeviceWhereTheFileSystemLetsIt)
{
    for (const QString& place : Places()) {
        Bench bench(place);
        struct statfs fs {};
        ASSERT_EQ(::fstatfs(bench.folder.Fd(), &fs), 0);
        const auto type = static_cast<unsigned long>(fs.f_type);
        const ReadBackFrom expected = type == 0xEF53 || type == 0x58465342 || type == 0x9123683E
            ? ReadBackFrom::Device
            : type == 0x01021994 ? ReadBackFrom::Memory : ReadBackFrom::DroppedCache;
        EXPECT_EQ(bench.readBack->From(), expected) << "file system " << std::hex << type;
        // Read directly, a tail that is not a whole block reads all the same.
        bench.Write({Honest(Noise(DeviceReader::kAlignment * 3 + 17, 4))});
        EXPECT_EQ(bench.Verdict().status, JobStatus::Success);
    }
}

// A job whose steps throw before it has failed drops its read-back on the
// way out: the read-back stops there, and does not read the rest of the
// file (it would fail here, on its second pass, as memory ran out).
TEST(ReadBack, AJobThatEndsWithoutTheVerdictReadsNoFurther)
{
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "dropped");
        Bench bench(QString(), {.allocationFails = FaultSite::ReadBack, .allocationPass = 2});
        bench.Write({Honest(Noise(100'000, 5))});
        if (finish) {
            EXPECT_EQ(bench.Verdict().status, JobStatus::OutOfResources) << "the seam is reached";
        } else {
            bench.readBack.reset();
            EXPECT_FALSE(bench.job->Halted()) << bench.job->Finish(false).reason.toStdString();
        }
    }
}

// Every call the reader makes -- opening its descriptor, waiting for the
// write-back, dropping pages, reading -- fails in turn: each failure fails
// the job, none is taken as advice it may ignore.
TEST(ReadBack, NoCallOfTheReaderFailsUnnoticed)
{
    // More than a stretch, so that one is read back while the rest is written.
    const std::vector<Piece> pieces{Honest(Noise(12'000'000, 6)), Honest(Noise(9'000'000, 7))};
    for (const QString& place : Places()) {
        for (std::int64_t n = 1;; ++n) {
            SCOPED_TRACE((place.isEmpty() ? "call " : "tmpfs, call ") + std::to_string(n));
            std::int64_t calls = 0;
            JobOutcome outcome;
            {
                Bench bench(place, {.failCall = n, .callsMade = &calls});
                bench.Write(pieces);
                outcome = bench.Verdict();
                bench.job.reset();  // counts the calls
            }
            if (outcome.Succeeded()) {
                EXPECT_LT(calls, n) << "call " << n << " failed, yet the file read back";
                break;
            }
            EXPECT_TRUE(outcome.status == JobStatus::ReadFailed || outcome.status == JobStatus::WriteFailed
                        || outcome.status == JobStatus::CheckFailed)
                << static_cast<int>(outcome.status) << ": " << outcome.reason.toStdString();
            ASSERT_LT(n, 40);
        }
    }
}
