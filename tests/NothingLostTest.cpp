// Nothing is lost, whatever fails: what each job writes is read back from
// the device before anything is deleted; a sparse file comes back sparse; a
// device that takes no bytes ends the job; a temporary name never opens
// another's file; and every file-system call of a whole job, failed in
// turn, leaves the user's file whole and says so truly.
#include "jobs/FileJobs.h"
#include "jobs/VltFormat.h"
#include "tests/JobTestSupport.h"
#include "tests/RememberedKeys.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>

using namespace coffrix;
using namespace coffrix::test;

namespace {

std::string FormatName(FileFormat format)
{
    return format == FileFormat::Strong ? "strong" : "classic";
}

// Decrypts a copy of `vlt` elsewhere: what it holds, or "<no>" when it does
// not open.
QByteArray ContentOf(const QByteArray& vlt)
{
    Folder other;
    other.Write("copy.vlt", vlt);
    return Decrypt(other.Path("copy.vlt")).Succeeded() ? other.Read("copy") : QByteArray("<no>");
}

}  // namespace

TEST(NothingLost, WhatAJobWroteIsReadBackBeforeAnythingGoes)
{
    // A byte of the new file changes on the device between its flush and
    // its reading back: the job must notice, and keep what it started from.
    const QByteArray text = PseudoText(400'000, 61);
    for (const FileFormat format : {FileFormat::Strong, FileFormat::Classic}) {
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(FormatName(format) + (encrypt ? " encrypt" : " decrypt"));
            Folder folder;
            folder.Write("f.txt", text);
            ASSERT_TRUE(Encrypt(folder.Path("f.txt"), TwoThreads(), {}, format).Succeeded());
            const QByteArray vlt = folder.Read("f.txt.vlt");
            if (encrypt) {
                QFile::remove(folder.Path("f.txt.vlt"));
                folder.Write("f.txt", text);
            }
            JobOptions options = TwoThreads();
            options.faults.corruptBeforeCheck = true;
            const JobOutcome outcome = encrypt ? Encrypt(folder.Path("f.txt"), options, {}, format)
                                               : Decrypt(folder.Path("f.txt.vlt"), kPassword, options);
            EXPECT_EQ(outcome.status, JobStatus::CheckFailed) << Said(outcome);
            const QString kept = encrypt ? "f.txt" : "f.txt.vlt";
            EXPECT_EQ(folder.Entries(), QStringList{kept}) << "only what the job started from";
            EXPECT_TRUE(folder.Read(kept) == (encrypt ? text : vlt)) << "as it was";
            EXPECT_TRUE(Said(outcome).find(encrypt ? "encrypted copy" : "restored copy") != std::string::npos)
                << Said(outcome);
        }
    }
}

TEST(NothingLost, AVltThatDecodesToOtherBytesThanWereReadIsDropped)
{
    // Each member intact, but the second and third in each other's place,
    // as a pipeline that lost their order would write them: only comparing
    // each member with the piece it was made from can tell.
    const QByteArray text = PseudoText(600'000, 68);
    for (const FileFormat format : {FileFormat::Strong, FileFormat::Classic}) {
        SCOPED_TRACE(FormatName(format));
        Folder folder;
        folder.Write("f.txt", text);
        JobOptions options = TwoThreads();
        options.pieceSize = 256 * 1024;
        options.faults.membersSwapped = true;
        const JobOutcome outcome = Encrypt(folder.Path("f.txt"), options, {}, format);
        EXPECT_EQ(outcome.status, JobStatus::CheckFailed) << Said(outcome);
        EXPECT_EQ(folder.Entries(), QStringList{"f.txt"});
        EXPECT_TRUE(folder.Read("f.txt") == text);
    }
}

TEST(NothingLost, ASparseFileComesBackSparseAndWhole)
{
    // 256 MiB of which 8 KiB are data, at both ends: restoring it writes
    // little more than the data, so a disk with 4 MB to spare takes it.
    Folder folder;
    const std::int64_t size = std::int64_t{256} << 20;
    {
        const int fd = ::open(Native(folder.Path("disk.img")).constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const QByteArray head = RandomBytes(4096, 62), tail = RandomBytes(4096, 63);
        ASSERT_EQ(::pwrite(fd, head.constData(), 4096, 0), 4096);
        ASSERT_EQ(::pwrite(fd, tail.constData(), 4096, size - 4096), 4096);
        ::close(fd);
    }
    const QByteArray original = folder.Read("disk.img");
    ASSERT_TRUE(Encrypt(folder.Path("disk.img")).Succeeded());
    EXPECT_LT(QFileInfo(folder.Path("disk.img.vlt")).size(), 1 << 20) << "zeros compress";

    JobOptions smallDisk = TwoThreads();
    smallDisk.faults.failWritesAfter = 4'000'000;
    const JobOutcome restored = Decrypt(folder.Path("disk.img.vlt"), kPassword, smallDisk);
    ASSERT_TRUE(restored.Succeeded()) << Said(restored);
    EXPECT_TRUE(folder.Read("disk.img") == original) << "byte for byte, the holes read as zeros";
    struct stat st {};
    ASSERT_EQ(::stat(Native(folder.Path("disk.img")).constData(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 20) << "the zeros are holes, not blocks";
}

TEST(NothingLost, AnOutputNameTooLongIsToldAsSuchAndBeforehand)
{
    Folder folder;
    const QString name(252, 'n');  // its .vlt would have 256 bytes
    folder.Write(name, "a file with a long name");
    const JobOutcome early = JobPlan(JobMode::Encrypt, Native(folder.Path(name))).Look();
    EXPECT_EQ(early.status, JobStatus::NameTooLong) << Said(early);
    const JobOutcome outcome = Encrypt(folder.Path(name));
    EXPECT_EQ(outcome.status, JobStatus::NameTooLong) << Said(outcome);
    for (const JobOutcome& o : {early, outcome}) {
        EXPECT_TRUE(Said(o).find("longer than this file system allows") != std::string::npos) << Said(o);
    }
    EXPECT_EQ(folder.Entries(), QStringList{name});
}

TEST(NothingLost, AScratchFileThatHadANameIsGoneForGoodBeforeItIsWritten)
{
    // Without unnamed files, the scratch file's name is removed at once,
    // and the removal flushed before a byte is compressed into it: a
    // folder that cannot be flushed ends the job there.
    Folder folder;
    folder.Write("f.txt", PseudoText(2'000'000, 69));
    int compressed = -1;
    JobOptions options = TwoThreads();
    options.faults.noUnnamedFiles = true;
    options.faults.folderSyncFails = true;
    const JobOutcome outcome = Encrypt(folder.Path("f.txt"), options, [&](JobStage stage, int percent) {
        if (stage == JobStage::Compressing)
            compressed = std::max(compressed, percent);
    });
    EXPECT_EQ(outcome.status, JobStatus::WriteFailed) << Said(outcome);
    EXPECT_LE(compressed, 0) << "nothing was compressed into a scratch file whose removal was not on the disk";
    EXPECT_EQ(folder.Entries(), QStringList{"f.txt"});
}

TEST(NothingLost, ADeviceThatTakesNoBytesEndsTheJob)
{
    const QByteArray text = PseudoText(300'000, 64);
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        Folder folder;
        folder.Write("f.txt", text);
        if (!encrypt) {
            ASSERT_TRUE(Encrypt(folder.Path("f.txt")).Succeeded());
        }
        const QByteArray before = folder.Read(encrypt ? "f.txt" : "f.txt.vlt");
        JobOptions options = TwoThreads();
        options.faults.writesTakeNothing = true;
        QElapsedTimer took;
        took.start();
        const JobOutcome outcome = encrypt ? Encrypt(folder.Path("f.txt"), options)
                                           : Decrypt(folder.Path("f.txt.vlt"), kPassword, options);
        EXPECT_LT(took.elapsed(), 1000) << "ms: a write loop that gets nowhere must end";
        EXPECT_EQ(outcome.status, JobStatus::WriteFailed) << Said(outcome);
        EXPECT_TRUE(Said(outcome).find("took none of the bytes") != std::string::npos) << Said(outcome);
        EXPECT_EQ(folder.Entries(), QStringList{encrypt ? "f.txt" : "f.txt.vlt"});
        EXPECT_TRUE(folder.Read(encrypt ? "f.txt" : "f.txt.vlt") == before);
    }
}

TEST(NothingLost, ATemporaryNameNeverOpensAFileThatIsThere)
{
    // Where the system has no unnamed files, work files are made under
    // names that count up here; the first is taken by someone else's file.
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        Folder folder;
        const QByteArray text = PseudoText(200'000, 65);
        folder.Write("f.txt", text);
        if (!encrypt) {
            ASSERT_TRUE(Encrypt(folder.Path("f.txt")).Succeeded());
        }
        const QString taken = encrypt ? "coffrix-work.coffrix-000001" : "f.txt.coffrix-000001";
        folder.Write(taken, "someone else's file");
        JobOptions options = TwoThreads();
        options.faults.noUnnamedFiles = true;
        options.faults.predictableNames = true;
        const JobOutcome outcome = encrypt ? Encrypt(folder.Path("f.txt"), options)
                                           : Decrypt(folder.Path("f.txt.vlt"), kPassword, options);
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        EXPECT_EQ(folder.Read(taken), QByteArray("someone else's file")) << "opened, written or removed";
    }
}

TEST(NothingLost, AnUnforeseenFailureIsReportedAsSuch)
{
    Folder folder;
    const QByteArray text = PseudoText(100'000, 66);
    folder.Write("f.txt", text);
    JobOptions options = TwoThreads();
    options.faults.somethingThrows = FaultSite::Worker;
    const JobOutcome outcome = Encrypt(folder.Path("f.txt"), options);
    EXPECT_EQ(outcome.status, JobStatus::InternalError) << Said(outcome);
    EXPECT_EQ(folder.Entries(), QStringList{"f.txt"});
    EXPECT_TRUE(folder.Read("f.txt") == text);

    JobPassword password = PasswordFor(FileFormat::Classic, kPassword);
    Random random;
    JobOptions classic = TwoThreads();
    classic.format = FileFormat::Classic;
    const JobOutcome unsealable =
        EncryptFile(Native(folder.Path("f.txt")), password, JobSeeds{12345, 987654321012345.0}, random, {}, classic);
    EXPECT_EQ(unsealable.status, JobStatus::BadSeeds) << Said(unsealable);
    EXPECT_EQ(folder.Entries(), QStringList{"f.txt"});
}

// Every file-system call of a whole job, made to fail in turn (the 1st, the
// 2nd, ... until the job runs through with nothing left to fail): after
// each, the user's data is whole -- the file the job started from as it
// was, or the job's output in its place and complete -- nothing else is left
// in the folder, and what the job says matches what it left. Also on a file
// system without unnamed files or a rename that refuses a taken name, where
// outputs are made under a name of their own and named by a hard link.
TEST(NothingLost, EveryFileSystemCallOfAJobFailedInTurn)
{
    const RememberedKeys remembered;  // each decryption opens the same .vlt
    const QByteArray text = PseudoText(150'000, 67);
    std::map<std::string, std::set<JobStatus>> reached;
    for (const auto& [format, plain] : {std::pair{FileFormat::Strong, false}, std::pair{FileFormat::Classic, false},
                                        std::pair{FileFormat::Strong, true}}) {
        for (const bool encrypt : {true, false}) {
            const std::string job = FormatName(format) + (encrypt ? " encrypt" : " decrypt")
                + (plain ? " by hard link" : "");
            QByteArray vlt;
            {
                Folder made;
                made.Write("f.txt", text);
                ASSERT_TRUE(Encrypt(made.Path("f.txt"), TwoThreads(), {}, format).Succeeded());
                vlt = made.Read("f.txt.vlt");
            }
            const QString from = encrypt ? "f.txt" : "f.txt.vlt";
            const QString to = encrypt ? "f.txt.vlt" : "f.txt";
            for (std::int64_t n = 1;; ++n) {
                SCOPED_TRACE(job + ", call " + std::to_string(n) + " fails");
                Folder folder;
                folder.Write(from, encrypt ? text : vlt);
                JobOptions options = TwoThreads();
                std::int64_t calls = 0;
                options.faults.failCall = n;
                options.faults.callsMade = &calls;
                options.faults.noUnnamedFiles = plain;
                options.faults.noExclusiveRename = plain;
                const JobOutcome outcome = encrypt ? Encrypt(folder.Path(from), options, {}, format)
                                                   : Decrypt(folder.Path(from), kPassword, options);
                QStringList left = folder.Entries();
                if (outcome.status == JobStatus::TemporaryNameLeft) {
                    // The name the job says it left: the output's own file.
                    const QString extra = QFileInfo(QFile::decodeName(outcome.path)).fileName();
                    struct stat a {}, b {};
                    EXPECT_TRUE(::stat(Native(folder.Path(extra)).constData(), &a) == 0
                                && ::stat(Native(folder.Path(to)).constData(), &b) == 0 && a.st_ino == b.st_ino)
                        << extra.toStdString() << " is not " << to.toStdString();
                    left.removeAll(extra);
                }
                const bool fromKept = left.contains(from);
                const bool toThere = left.contains(to);
                const auto outputWhole = [&] {
                    return encrypt ? ContentOf(folder.Read(to)) == text : folder.Read(to) == text;
                };
                EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](const QString& e) { return e == from || e == to; }))
                    << "stray files: " << left.join(' ').toStdString();
                if (fromKept) {
                    EXPECT_TRUE(folder.Read(from) == (encrypt ? text : vlt)) << "the file started from, as it was";
                }
                if (toThere) {
                    EXPECT_TRUE(outputWhole()) << "an output in place is complete";
                }
                EXPECT_TRUE(fromKept || toThere) << "neither file";
                EXPECT_EQ(toThere, outcome.Succeeded() || outcome.outputWritten) << Said(outcome);
                const std::string said = Said(outcome);
                if (outcome.Succeeded()) {
                    EXPECT_FALSE(fromKept) << "done, yet " << from.toStdString() << " is still there";
                    if (n > calls) {
                        std::cout << job << ": each of " << calls << " file-system calls failed in turn\n";
                        break;  // no call was left to fail
                    }
                    continue;   // the job went on without what failed
                }
                reached[job].insert(outcome.status);
                const QString name = QFileInfo(from).fileName();
                if (fromKept && !toThere) {
                    EXPECT_TRUE(said.find("was not changed") != std::string::npos) << said;
                }
                if (!fromKept) {
                    EXPECT_TRUE(said.find("was deleted") != std::string::npos) << "says it was gone: " << said;
                }
                if (fromKept && toThere) {
                    EXPECT_TRUE(said.find("was written") != std::string::npos
                                && said.find("was deleted") == std::string::npos)
                        << said;
                }
                ASSERT_LT(n, 500) << "a job of a few hundred calls at most";
            }
        }
    }

    // A folder of a few entries of every kind, restored from its .vlt:
    // whichever call fails, the .vlt is kept as it was or the whole tree is
    // in place, and nothing of the scratch folder is left.
    {
        const QString tree = QStringLiteral("tree-basic");
        QFile golden(QStringLiteral(COFFRIX_TEST_DATA "/vlt/tree-basic.vlt"));
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
        const QByteArray vlt = golden.readAll();
        const QString from = tree + QStringLiteral(".vlt");
        for (std::int64_t n = 1;; ++n) {
            SCOPED_TRACE("folder decrypt, call " + std::to_string(n) + " fails");
            Folder folder;
            folder.Write(from, vlt);
            JobOptions options = TwoThreads();
            std::int64_t calls = 0;
            options.faults.failCall = n;
            options.faults.callsMade = &calls;
            const JobOutcome outcome = Decrypt(folder.Path(from), "a folder of every kind", options);
            const QStringList left = folder.Entries();
            const bool fromKept = left.contains(from);
            const bool toThere = left.contains(tree);
            EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](const QString& e) { return e == from || e == tree; }))
                << "stray files: " << left.join(' ').toStdString();
            if (fromKept) {
                EXPECT_TRUE(folder.Read(from) == vlt) << "the .vlt, as it was";
            }
            if (toThere) {
                QProcess tool;
                tool.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(COFFRIX_TEST_DATA "/../tools/vltfolders.py"), QStringLiteral("check"),
                            QStringLiteral("basic"), folder.Path(tree)});
                ASSERT_TRUE(tool.waitForFinished(60'000));
                EXPECT_EQ(tool.exitCode(), 0) << "a folder in place is whole: " << tool.readAll().toStdString();
            }
            EXPECT_TRUE(fromKept || toThere) << "neither the .vlt nor the folder";
            EXPECT_EQ(toThere, outcome.Succeeded() || outcome.outputWritten) << Said(outcome);
            if (outcome.Succeeded()) {
                EXPECT_FALSE(fromKept);
                if (n > calls) {
                    std::cout << "folder decrypt: each of " << calls << " file-system calls failed in turn\n";
                    break;
                }
                continue;
            }
            EXPECT_NE(outcome.status, JobStatus::Damaged) << Said(outcome);
            ASSERT_LT(n, 2000) << "a job of a few hundred calls at most";
        }
    }
    for (const auto& [job, statuses] : reached) {
        SCOPED_TRACE(job);
        for (const JobStatus must : {JobStatus::ReadFailed, JobStatus::WriteFailed, JobStatus::DeleteFailed,
                                     JobStatus::RemovalUnsure})
            EXPECT_TRUE(statuses.count(must)) << "never reached status " << static_cast<int>(must);
        if (job.ends_with("by hard link")) {
            EXPECT_TRUE(statuses.count(JobStatus::TemporaryNameLeft)) << "never reached a temporary name left";
        }
    }
}

// Standard input and output are a job's files too: their reads and writes
// meet the same faults, and a failed one is told as a failure of the
// stream, never as something else.
TEST(NothingLost, TheStandardStreamsFailAsTheFilesDo)
{
    const QByteArray text = PseudoText(150'000, 73);
    Folder folder;
    folder.Write("in", text);
    ASSERT_TRUE(Encrypt(folder.Path("in")).Succeeded());  // in.vlt
    folder.Write("in", text);
    // The stream a job is given, put in place of one of this process's own
    // for the length of the job.
    const auto onStream = [](int which, const QString& path, int flags, const auto& job) {
        const int saved = ::dup(which);
        const int fd = ::open(Native(path).constData(), flags | O_CLOEXEC, 0600);
        ::dup2(fd, which);
        ::close(fd);
        const JobOutcome outcome = job();
        ::dup2(saved, which);
        ::close(saved);
        return outcome;
    };
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "from standard input" : "to standard output");
        bool reached = false;
        for (std::int64_t n = 1;; ++n) {
            ASSERT_LT(n, 200);
            JobOptions options = TwoThreads();
            std::int64_t calls = 0;
            options.faults.failCall = n;
            options.faults.callsMade = &calls;
            JobPassword password = PasswordFor(FileFormat::Strong, kPassword);
            Random random;
            const JobOutcome outcome = encrypt
                ? onStream(STDIN_FILENO, folder.Path("in"), O_RDONLY, [&] {
                      JobPlan plan(JobMode::Encrypt, "-", {.output = Native(folder.Path("out.vlt")),
                                                           .fromStandardInput = true, .toStandardOutput = false});
                      return EncryptFile(plan, password, JobSeeds{kSeed1, kSeed2}, random, {}, options);
                  })
                : onStream(STDOUT_FILENO, folder.Path("out"), O_WRONLY | O_CREAT | O_TRUNC, [&] {
                      JobPlan plan(JobMode::Decrypt, Native(folder.Path("in.vlt")),
                                   {.output = {}, .fromStandardInput = false, .toStandardOutput = true});
                      return DecryptFile(plan, password, random, {}, options);
                  });
            QFile::remove(folder.Path("out.vlt"));
            const QStringList kept = encrypt ? QStringList{"in", "in.vlt"} : QStringList{"in", "in.vlt", "out"};
            ASSERT_EQ(folder.Entries(), kept) << "the .vlt is kept, and nothing else is left";
            if (outcome.Succeeded() && n > calls)
                break;  // no call was left to fail
            const QByteArray stream = encrypt ? "standard input" : "standard output";
            if (outcome.path == stream) {
                EXPECT_EQ(outcome.status, encrypt ? JobStatus::ReadFailed : JobStatus::WriteFailed) << Said(outcome);
                reached = true;
            }
        }
        EXPECT_TRUE(reached) << "no failed call was the stream's";
    }
    EXPECT_TRUE(folder.Read("in") == text);
}

// Memory running out on any of a job's threads, at any point where it
// allocates (the 1st, the 2nd, ... time it comes there), ends the job as
// out of resources with nothing changed: never as a damaged file or a
// failed check, which is what the stages it tears down would otherwise see.
TEST(NothingLost, MemoryRunningOutAnywhereIsToldAsSuch)
{
    const QByteArray text = PseudoText(100'000, 72);
    const FaultSite sites[] = {FaultSite::JobThread, FaultSite::Worker,       FaultSite::Decoder,
                               FaultSite::Writer,    FaultSite::DecodeWorker, FaultSite::ReadBack};
    for (const FileFormat format : {FileFormat::Strong, FileFormat::Classic}) {
        for (const bool encrypt : {true, false}) {
            const std::string job = FormatName(format) + (encrypt ? " encrypt" : " decrypt");
            QByteArray vlt;
            {
                Folder made;
                made.Write("f.txt", text);
                ASSERT_TRUE(Encrypt(made.Path("f.txt"), TwoThreads(), {}, format).Succeeded());
                vlt = made.Read("f.txt.vlt");
            }
            const QString from = encrypt ? "f.txt" : "f.txt.vlt";
            for (const FaultSite site : sites) {
                for (int pass = 1;; ++pass) {
                    SCOPED_TRACE(job + ", site " + std::to_string(static_cast<int>(site)) + ", pass "
                                 + std::to_string(pass));
                    Folder folder;
                    folder.Write(from, encrypt ? text : vlt);
                    JobOptions options = TwoThreads();
                    options.pieceSize = 32 * 1024;
                    options.faults.allocationFails = site;
                    options.faults.allocationPass = pass;
                    const JobOutcome outcome = encrypt ? Encrypt(folder.Path(from), options, {}, format)
                                                       : Decrypt(folder.Path(from), kPassword, options);
                    if (outcome.Succeeded())
                        break;  // the site is not passed that often
                    EXPECT_EQ(outcome.status, JobStatus::OutOfResources) << Said(outcome);
                    EXPECT_EQ(folder.Entries(), QStringList{from});
                    EXPECT_TRUE(folder.Read(from) == (encrypt ? text : vlt)) << "the file started from, as it was";
                    ASSERT_LT(pass, 300);
                }
            }
        }
    }
}

// Each seam, the state it leaves and the sentence shown for it: what the
// sentence says of each file is what is true of it.
TEST(NothingLost, EachSeamLeavesWhatItsSentenceSays)
{
    const QByteArray text = PseudoText(700'000, 70);
    struct Case {
        const char* seam;
        JobFaults faults;
        bool encrypt;
        JobStatus status;
        const char* said;  // the part of the sentence that tells the state
    };
    const Case cases[] = {
        {"the disk fills", {.failWritesAfter = 1000}, true, JobStatus::DiskFull,
         "not enough space on the disk"},
        {"a file's flush fails", {.flushFails = true}, true, JobStatus::WriteFailed, "f.txt was not changed"},
        {"the folder's flush fails", {.folderSyncFails = true}, false, JobStatus::WriteFailed,
         "was written, but could not be made safe on the disk"},
        {"writes take nothing", {.writesTakeNothing = true}, false, JobStatus::WriteFailed,
         "took none of the bytes written to it. f.txt.vlt was not changed"},
        {"the new .vlt changes on the device", {.corruptBeforeCheck = true}, true, JobStatus::CheckFailed,
         "encrypted copy of f.txt did not read back correctly and was discarded"},
        {"the restored file changes on the device", {.corruptBeforeCheck = true}, false, JobStatus::CheckFailed,
         "restored copy of f.txt.vlt did not read back correctly and was discarded"},
        {"memory runs out", {.allocationFails = FaultSite::Writer}, false, JobStatus::OutOfResources,
         "ran out of resources"},
        {"a thread cannot start", {.threadsThatStart = 1}, true, JobStatus::OutOfResources,
         "could not start a thread"},
        {"something unforeseen", {.somethingThrows = FaultSite::Decoder}, false, JobStatus::InternalError,
         "internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seam);
        Folder folder;
        folder.Write("f.txt", text);
        if (!c.encrypt) {
            ASSERT_TRUE(Encrypt(folder.Path("f.txt")).Succeeded());
        }
        const QString from = c.encrypt ? "f.txt" : "f.txt.vlt";
        const QByteArray before = folder.Read(from);
        JobOptions options = TwoThreads();
        options.faults = c.faults;
        const JobOutcome outcome = c.encrypt ? Encrypt(folder.Path(from), options)
                                             : Decrypt(folder.Path(from), kPassword, options);
        EXPECT_EQ(outcome.status, c.status) << Said(outcome);
        EXPECT_TRUE(Said(outcome).find(c.said) != std::string::npos) << Said(outcome);
        EXPECT_TRUE(folder.Read(from) == before) << "what the job started from is as it was";
        const QStringList left = folder.Entries();
        if (outcome.outputWritten) {
            EXPECT_EQ(left.size(), 2) << "and the output, complete, beside it";
            EXPECT_TRUE(folder.Read("f.txt") == text || ContentOf(folder.Read("f.txt.vlt")) == text);
        } else {
            EXPECT_EQ(left, QStringList{from}) << "and nothing else";
        }
    }
}
