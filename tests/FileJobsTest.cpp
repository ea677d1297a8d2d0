// The encrypt and decrypt jobs on real files in a scratch folder: round
// trips across the block cuts, names, failures and what they leave behind.
#include "jobs/FileJobs.h"
#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/ZstdFrames.h"
#include "tests/JobTestSupport.h"
#include "jobs/VltFormat.h"
#include "ui/JobText.h"

#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// The length of `format`'s compressed form of `source` in a new file. The
// member, or the facts frame, carries a time, as a job's does; any time
// has the same length, and so has any size in the facts.
qsizetype CompressedLength(const QByteArray& source, FileFormat format)
{
    Bytes form;
    // The zstd form starts with a facts frame (default time, kind File, size 0) followed by one
    // compressed frame; the other form is a single member with a default time.
    if (TraitsOf(format).compressed == CompressedForm::ZstdFrames) {
        AppendFactsFrame({MemberTime{}, ContentKind::File, std::uint64_t{0}}, form);
        Bytes frame;
        CompressFrame(Span(source), frame);
        form.insert(form.end(), frame.begin(), frame.end());
    } else {
        CompressMember(Span(source), form, {MemberTime{}});
    }
    return static_cast<qsizetype>(form.size());
}

// Random bytes of a length whose compressed form in `format`'s new files
// is exactly `compressed` bytes long. Noise is stored, so the form is the
// source and a few bytes of headers: each try moves the length by what is
// still off, and a try or two lands unless a block's header falls between;
// then the lengths around the last try are taken in turn.
QByteArray SourceCompressingTo(qsizetype compressed, unsigned seed, FileFormat format)
{
    // For example, if 1000 random bytes compress to 1018, the next try takes 982; the length never
    // goes below 0.
    qsizetype n = compressed;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QByteArray candidate = RandomBytes(n, seed);
        const qsizetype length = CompressedLength(candidate, format);
        if (length == compressed)
            return candidate;
        n = std::max<qsizetype>(0, n + compressed - length);
    }
    // After four tries, every length within 16 of the last one is tried with the same seed.
    for (qsizetype m = std::max<qsizetype>(0, n - 16); m <= n + 16; ++m) {
        QByteArray candidate = RandomBytes(m, seed);
        if (CompressedLength(candidate, format) == compressed)
            return candidate;
    }
    // No length fitted: the test is marked failed and an empty source is returned.
    ADD_FAILURE() << "no source compresses to " << compressed << " bytes";
    return {};
}

}  // namespace

TEST(FileJobs, RoundTripAcrossTheBlockAndChunkCuts)
{
    constexpr auto kChunk = static_cast<qsizetype>(kChunkSize);
    struct Case { FileFormat format; qsizetype compressed; const char* why; };
    // Classic cases sit around kBlockSize and strong ones around kChunkSize and 16 chunks, just
    // below, on and just past each cut.
    const Case cases[] = {
        {FileFormat::Classic, 1000, "less than one block: one short last block"},
        {FileFormat::Classic, kBlockSize - 1, "one byte short of a block"},
        {FileFormat::Classic, kBlockSize, "exactly one block: an empty last block"},
        {FileFormat::Classic, kBlockSize + 1, "one block and a last block of one byte"},
        {FileFormat::Classic, 3 * kBlockSize, "three blocks and an empty last block"},
        {FileFormat::Classic, 3 * kBlockSize + 1, "three blocks and one byte"},
        {FileFormat::Classic, 100'000, "several blocks and a long last block"},
        {FileFormat::Strong, 1000, "less than one chunk: one short last chunk"},
        {FileFormat::Strong, kChunk - 1, "one byte short of a chunk"},
        {FileFormat::Strong, kChunk, "exactly one chunk: it is the last"},
        {FileFormat::Strong, kChunk + 1, "one chunk and a last chunk of one byte"},
        {FileFormat::Strong, 16 * kChunk, "a whole task of chunks, the last one full"},
        {FileFormat::Strong, 16 * kChunk + 1, "a task of chunks and a last chunk of one byte in the next"},
        {FileFormat::Strong, 200'000, "several chunks and a long last chunk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Folder folder;
        // The target length doubles as the seed, so each case has its own bytes.
        const QByteArray source = SourceCompressingTo(c.compressed, static_cast<unsigned>(c.compressed), c.format);
        folder.Write("data.bin", source);

        const JobOutcome encrypted = Encrypt(folder.Path("data.bin"), TwoThreads(), {}, c.format);
        ASSERT_TRUE(encrypted.Succeeded()) << Said(encrypted);
        EXPECT_EQ(folder.Entries(), QStringList{"data.bin.vlt"}) << "only the .vlt is left";
        // Classic adds only the header to the compressed length, so the blocks keep their size;
        // strong starts its payload at a fixed offset and seals the compressed length, e.g. 1000
        // compressed bytes take kStrongPayloadOffset + SealedSize(1000).
        const qsizetype expected = c.format == FileFormat::Classic
            ? kHeaderSize + c.compressed
            : static_cast<qsizetype>(kStrongPayloadOffset + SealedSize(c.compressed));
        EXPECT_EQ(QFileInfo(folder.Path("data.bin.vlt")).size(), expected);

        const JobOutcome decrypted = Decrypt(folder.Path("data.bin.vlt"));
        ASSERT_TRUE(decrypted.Succeeded()) << Said(decrypted);
        EXPECT_EQ(folder.Entries(), QStringList{"data.bin"}) << "only the restored file is left";
        EXPECT_TRUE(folder.Read("data.bin") == source) << "restored byte for byte";
    }
}

TEST(FileJobs, TextOfManyPiecesRoundTripsWhateverThePieceSize)
{
    // A writer may cut its pieces at another size; the reader must not care.
    const QByteArray text = PseudoText(3'500'000, 7);
    // Pieces of 256 KiB, 1 MiB and 3 MiB are written; the decrypt is not told the piece size.
    for (std::size_t piece : {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
        Folder folder;
        folder.Write("notes", text);
        JobOptions writer = TwoThreads();
        writer.pieceSize = piece;
        ASSERT_TRUE(Encrypt(folder.Path("notes"), writer).Succeeded()) << piece;
        ASSERT_TRUE(Decrypt(folder.Path("notes.vlt")).Succeeded()) << piece;
        EXPECT_TRUE(folder.Read("notes") == text) << piece;
    }
}

TEST(FileJobs, OneThreadAndManyThreadsWriteTheSameFile)
{
    // Text of 2.5 million bytes, written once with one thread and once with four, and the two .vlt
    // files compared.
    const QByteArray text = PseudoText(2'500'000, 8);
    QByteArray written[2];
    for (int threads : {1, 4}) {
        Folder folder;
        folder.Write("a.txt", text);
        // The same source: its time travels in the .vlt too.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(folder.Path("a.txt")).constData(), times, 0), 0);
        JobOptions options;
        options.threads = threads;
        // Classic files of the same seeds come out the same; strong ones
        // never do (a new salt each time), and chunks depend on nothing
        // but their place.
        ASSERT_TRUE(Encrypt(folder.Path("a.txt"), options, {}, FileFormat::Classic).Succeeded());
        written[threads == 1 ? 0 : 1] = folder.Read("a.txt.vlt");
    }
    EXPECT_TRUE(written[0] == written[1]) << "parallel work must not change the bytes";
}

TEST(FileJobs, WrongPasswordTouchesNothing)
{
    Folder folder;
    folder.Write("secret.doc", PseudoText(50'000, 9));
    ASSERT_TRUE(Encrypt(folder.Path("secret.doc")).Succeeded());
    const QByteArray vlt = folder.Read("secret.doc.vlt");

    // Decrypting with another password must fail as WrongPassword and leave the .vlt byte for
    // byte.
    const JobOutcome outcome = Decrypt(folder.Path("secret.doc.vlt"), "not the password");
    EXPECT_EQ(outcome.status, JobStatus::WrongPassword);
    EXPECT_EQ(folder.Entries(), QStringList{"secret.doc.vlt"});
    EXPECT_TRUE(folder.Read("secret.doc.vlt") == vlt);
}

// A job told to keep its source leaves it in place, either way, and the
// decryption's line says the .vlt was kept.
TEST(FileJobs, KeepingTheSourceLeavesItInPlace)
{
    Folder folder;
    const QByteArray text = PseudoText(20'000, 11);
    folder.Write("kept.doc", text);
    JobOptions keep = TwoThreads();
    keep.keepSource = true;
    const JobOutcome encrypted = Encrypt(folder.Path("kept.doc"), keep);
    ASSERT_TRUE(encrypted.Succeeded());
    EXPECT_TRUE(encrypted.sourceKept);
    EXPECT_EQ(folder.Entries(), (QStringList{"kept.doc", "kept.doc.vlt"}));
    // The source is removed first, so the decrypt finds no file in its way.
    ASSERT_TRUE(QFile::remove(folder.Path("kept.doc")));

    const JobOutcome decrypted = Decrypt(folder.Path("kept.doc.vlt"), kPassword, keep);
    ASSERT_TRUE(decrypted.Succeeded());
    EXPECT_EQ(folder.Entries(), (QStringList{"kept.doc", "kept.doc.vlt"}));
    EXPECT_TRUE(folder.Read("kept.doc") == text);
    EXPECT_TRUE(SuccessLine(decrypted).endsWith("kept.doc.vlt was kept.")) << qPrintable(SuccessLine(decrypted));

    // A decrypt with replace and without keepSource writes over nothing here and removes the .vlt
    // once it has decrypted.
    const JobOutcome removing = Decrypt(folder.Path("kept.doc.vlt"), kPassword,
                                        [] { JobOptions o = TwoThreads(); o.replace = true; return o; }());
    ASSERT_TRUE(removing.Succeeded());
    EXPECT_FALSE(removing.sourceKept);
    EXPECT_TRUE(SuccessLine(removing).endsWith("was removed."));
    EXPECT_EQ(folder.Entries(), QStringList{"kept.doc"});
}

TEST(FileJobs, DecryptingANameWithoutTheEndingCutsFourCharacters)
{
    Folder folder;
    const QByteArray text = PseudoText(10'000, 10);
    folder.Write("notes", text);
    ASSERT_TRUE(Encrypt(folder.Path("notes")).Succeeded());
    // Renamed so the name has no .vlt ending; the restored name is the chosen one less its last
    // four characters, notes.txt giving notes.
    ASSERT_TRUE(QFile::rename(folder.Path("notes.vlt"), folder.Path("notes.txt")));
    ASSERT_TRUE(Decrypt(folder.Path("notes.txt")).Succeeded());
    EXPECT_EQ(folder.Entries(), QStringList{"notes"});
    EXPECT_TRUE(folder.Read("notes") == text);
}

TEST(FileJobs, RestoredNames)
{
    struct Case { const char* chosen; const char* restored; };
    // .vlt is cut whatever its case; otherwise the last four characters go, where a valid UTF-8
    // sequence such as the emoji counts as one and each invalid byte counts as one, so ab, the
    // emoji and cde leave ab; a name left empty or made only of dots gives an empty result, and a
    // .vlt in a folder's name does not count.
    const Case cases[] = {
        {"/home/u/report.doc.vlt", "/home/u/report.doc"},
        {"/home/u/report.doc.VLT", "/home/u/report.doc"},
        {"/home/u/notes.txt", "/home/u/notes"},
        {"/home/u/a.b.c.vlt", "/home/u/a.b.c"},
        {"/home/u/x.vlt", "/home/u/x"},
        {"/home/u/.vlt", ""},
        {"/home/u/abc", ""},
        {"/home/u/abcd", ""},
        {"/home/u/..vlt", ""},
        {"/home/u/...vlt", ""},
        {"/home/u/é\U0001F600.vlt", "/home/u/é\U0001F600"},
        {"/home/u/ab\U0001F600cde", "/home/u/ab"},
        {"/home/u/caf\xe9.vlt", "/home/u/caf\xe9"},
        {"/home/u/x\xe9\xe9\xe9\xe9", "/home/u/x"},
        {"/home/u/a\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "/home/u/a"},
        {"/home/u.vlt/abcd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestoredName(QByteArray(c.chosen)), QByteArray(c.restored)) << c.chosen;
}

TEST(FileJobs, FileNamesRoundTrip)
{
    // Names with blanks, accents, leading dashes, 200 characters, an upper-case .VLT that stays
    // part of the name, a hidden file and a single letter.
    const QString names[] = {
        "with spaces in it.txt",
        QString::fromUtf8("caf\u00e9 fa\u00e7ade \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c.doc"),
        "-leading-dash",
        "--looks like an option",
        QString(200, 'n'),
        "REPORT.VLT",
        "archive.tar.gz.bak",
        ".hidden",
        "a",
    };
    for (const QString& name : names) {
        Folder folder;
        // The name's length seeds the text.
        const QByteArray text = PseudoText(30'000, static_cast<unsigned>(name.size()));
        folder.Write(name, text);
        ASSERT_TRUE(Encrypt(folder.Path(name)).Succeeded()) << name.toStdString();
        EXPECT_EQ(folder.Entries(), QStringList{name + ".vlt"});
        const JobOutcome back = Decrypt(folder.Path(name + ".vlt"));
        ASSERT_TRUE(back.Succeeded()) << name.toStdString() << ": " << Said(back);
        EXPECT_EQ(folder.Entries(), QStringList{name});
        EXPECT_TRUE(folder.Read(name) == text) << name.toStdString();
    }
}


TEST(FileJobs, PermissionsTravelWithTheFile)
{
    Folder folder;
    folder.Write("private.key", "top secret key material");
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Owner, group and other bits; the "user" bits mirror whoever runs the test.
    const QFileDevice::Permissions ugo(0x7077);
    ASSERT_TRUE(QFile::setPermissions(folder.Path("private.key"), ownerOnly));
    ASSERT_TRUE(Encrypt(folder.Path("private.key")).Succeeded());
    // Only the owner's read and write must survive on the .vlt, and again on the restored file.
    EXPECT_EQ(QFileInfo(folder.Path("private.key.vlt")).permissions() & ugo, ownerOnly);
    ASSERT_TRUE(Decrypt(folder.Path("private.key.vlt")).Succeeded());
    EXPECT_EQ(QFileInfo(folder.Path("private.key")).permissions() & ugo, ownerOnly);
}

TEST(FileJobs, ChosenPathsThatAreNotUsableFilesAreRefused)
{
    Folder folder;
    ASSERT_TRUE(QDir(folder.Path("")).mkdir("a folder"));
    folder.Write("target.txt", "the link's target");
    ASSERT_TRUE(QFile::link(folder.Path("target.txt"), folder.Path("link.txt")));
    // These names leave nothing once cut for decrypting, so both are refused as BadName.
    folder.Write(".vlt", "0123456789012345678901234567890123456789012345678901");
    folder.Write("abc", "0123456789012345678901234567890123456789012345678901");
    folder.Write("blocked", "a file whose .vlt name is taken by a folder");
    // A folder holds the name the encrypt would write, so that job is refused as OutputInTheWay.
    ASSERT_TRUE(QDir(folder.Path("")).mkdir("blocked.vlt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path("pipe")).constData(), 0600), 0);
    // A link with the ending, so the decrypt side of the link check is met too.
    ASSERT_TRUE(QFile::link(folder.Path("target.txt"), folder.Path("link.vlt")));
    const QStringList before = folder.Entries();

    // What the user reads: the file's name and why it cannot be used.
    struct Case { bool encrypt; const char* name; JobStatus status; const char* why; };
    const Case cases[] = {
        {true, "a folder", JobStatus::NotAFile, "it is a folder"},
        {false, "a folder", JobStatus::NotAFile, "it is a folder"},
        {true, "missing.txt", JobStatus::ReadFailed, "No such file or directory"},
        {false, "missing.vlt", JobStatus::ReadFailed, "No such file or directory"},
        {true, "link.txt", JobStatus::NotAFile, "it is a symbolic link"},
        {false, "link.vlt", JobStatus::NotAFile, "it is a symbolic link"},
        {true, "pipe", JobStatus::NotAFile, "it is not a regular file"},
        {false, ".vlt", JobStatus::BadName, "leaves no file name"},
        {false, "abc", JobStatus::BadName, "leaves no file name"},
        {true, "blocked", JobStatus::OutputInTheWay, "a folder of that name is in the way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encrypt ? "encrypt " : "decrypt ") + c.name);
        const QString path = folder.Path(c.name);
        const JobOutcome outcome = c.encrypt ? Encrypt(path) : Decrypt(path);
        EXPECT_EQ(outcome.status, c.status);
        const QString said = OutcomeMessage(outcome);
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.name)) && said.contains(QString::fromUtf8(c.why)))
            << said.toStdString();
    }
    EXPECT_EQ(folder.Entries(), before) << "nothing created or deleted";
    EXPECT_EQ(folder.Read("target.txt"), QByteArray("the link's target"));
}

TEST(FileJobs, AFailedWriteLeavesTheUsersFileAndNothingElse)
{
    // The probe run gives the sizes from which the failure points below are taken.
    const QByteArray text = PseudoText(3'000'000, 12);
    // Measure where the job's writes go: scratch first, then the .vlt.
    Folder probe;
    probe.Write("f.txt", text);
    ASSERT_TRUE(Encrypt(probe.Path("f.txt")).Succeeded());
    const std::int64_t vltSize = QFileInfo(probe.Path("f.txt.vlt")).size();
    // The compressed length the strong payload holds, read back from the .vlt's size; -1 if the
    // size fits none.
    const std::int64_t compressed = PlainSizeOf(vltSize - kStrongPayloadOffset).value_or(-1);

    // Points spread over both phases: at once, after one byte, inside, at the end of and just past
    // the compressed scratch, then inside and one byte short of the .vlt.
    const std::int64_t encryptPoints[] = {0, 1, compressed / 2, compressed, compressed + 20,
                                          compressed + vltSize / 2, compressed + vltSize - 1};
    for (std::int64_t failAfter : encryptPoints) {
        Folder folder;
        folder.Write("f.txt", text);
        JobOptions options = TwoThreads();
        options.faults.failWritesAfter = failAfter;
        const JobOutcome outcome = Encrypt(folder.Path("f.txt"), options);
        EXPECT_EQ(outcome.status, JobStatus::DiskFull) << "encrypt, writes fail after " << failAfter;
        EXPECT_EQ(folder.Entries(), QStringList{"f.txt"}) << "after " << failAfter;
        EXPECT_TRUE(folder.Read("f.txt") == text) << "after " << failAfter;
    }

    const QByteArray vlt = probe.Read("f.txt.vlt");
    // Decrypt points fall inside the restored text: at once, after one byte, a third of the way in
    // and one byte short.
    const std::int64_t decryptPoints[] = {0, 1, text.size() / 3, text.size() - 1};
    for (std::int64_t failAfter : decryptPoints) {
        Folder folder;
        folder.Write("f.txt.vlt", vlt);
        JobOptions options = TwoThreads();
        options.faults.failWritesAfter = failAfter;
        const JobOutcome outcome = Decrypt(folder.Path("f.txt.vlt"), kPassword, options);
        EXPECT_EQ(outcome.status, JobStatus::DiskFull) << "decrypt, writes fail after " << failAfter;
        EXPECT_EQ(folder.Entries(), QStringList{"f.txt.vlt"}) << "after " << failAfter;
        EXPECT_TRUE(folder.Read("f.txt.vlt") == vlt) << "after " << failAfter;
    }
}

TEST(FileJobs, AReadOnlyFolderFailsTheJobAndKeepsTheFile)
{
    Folder folder;
    folder.Write("plain.txt", "a file in a folder that cannot be written");
    folder.Write("sealed.vlt", MakeVlt(QByteArray(100, 'x')));
    const QStringList before = folder.Entries();
    ReadOnlyFolder lock(folder.Path(""));
    // Where the lock does not take hold, the test is skipped rather than failed.
    if (!lock.Locked())
        GTEST_SKIP() << "cannot make a folder read-only here";

    const JobOutcome encrypted = Encrypt(folder.Path("plain.txt"));
    EXPECT_EQ(encrypted.status, JobStatus::WriteFailed) << Said(encrypted);
    const JobOutcome decrypted = Decrypt(folder.Path("sealed.vlt"));
    EXPECT_EQ(decrypted.status, JobStatus::WriteFailed) << Said(decrypted);
    // Neither job leaves a scratch file or a partial output behind.
    EXPECT_EQ(folder.Entries(), before);
    // The look-ahead says so before any password is asked for.
    for (const auto& [name, encrypt] : {std::pair{"plain.txt", true}, std::pair{"sealed.vlt", false}}) {
        // A plan built from the mode and the path alone, with no keys.
        const JobOutcome early =
            JobPlan(encrypt ? JobMode::Encrypt : JobMode::Decrypt, Native(folder.Path(name))).Look();
        EXPECT_EQ(early.status, JobStatus::WriteFailed) << Said(early);
        EXPECT_TRUE(Said(early).find("no file can be made in its folder") != std::string::npos) << Said(early);
    }
    EXPECT_EQ(folder.Read("plain.txt"), QByteArray("a file in a folder that cannot be written"));
}

TEST(FileJobs, ASourceRemovedDuringTheJobLivesOnInTheVlt)
{
    Folder folder;
    const QByteArray text = PseudoText(300'000, 15);
    folder.Write("gone.txt", text);
    // The Checking stage comes after Encrypting, so the .vlt already exists when the source is
    // deleted; the job still succeeds and nothing else is left.
    const ProgressFn removeWhileChecking = [&](JobStage stage, int percent) {
        if (stage == JobStage::Checking && percent == 0)
            QFile::remove(folder.Path("gone.txt"));
    };
    EXPECT_TRUE(Encrypt(folder.Path("gone.txt"), TwoThreads(), removeWhileChecking).Succeeded());
    EXPECT_EQ(folder.Entries(), QStringList{"gone.txt.vlt"});
    ASSERT_TRUE(Decrypt(folder.Path("gone.txt.vlt")).Succeeded());
    EXPECT_TRUE(folder.Read("gone.txt") == text);
}

TEST(FileJobs, ASourceChangedDuringTheJobIsNotDeleted)
{
    Folder folder;
    folder.Write("log.txt", PseudoText(300'000, 13));
    // Appending at the same point makes the source differ from what was read, so the job ends as
    // SourceChanged, keeping the grown source and no .vlt.
    const ProgressFn appendWhileChecking = [&](JobStage stage, int percent) {
        if (stage == JobStage::Checking && percent == 0) {
            QFile file(folder.Path("log.txt"));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("a line written meanwhile\n");
        }
    };
    const JobOutcome outcome = Encrypt(folder.Path("log.txt"), TwoThreads(), appendWhileChecking);
    EXPECT_EQ(outcome.status, JobStatus::SourceChanged);
    EXPECT_EQ(folder.Entries(), QStringList{"log.txt"});
    EXPECT_TRUE(folder.Read("log.txt").endsWith("a line written meanwhile\n"));
}

TEST(FileJobs, ProgressFollowsTheStages)
{
    struct Event { JobStage stage; int percent; };
    std::vector<Event> events;
    const ProgressFn record = [&](JobStage stage, int percent) { events.push_back({stage, percent}); };
    // Stages in order of first appearance, with runs of the same stage folded into one.
    auto stagesOf = [&] {
        std::vector<JobStage> stages;
        for (const auto& e : events)
            if (stages.empty() || stages.back() != e.stage)
                stages.push_back(e.stage);
        return stages;
    };
    // Highest percent seen for a stage, or -1 if the stage never appeared.
    auto maxOf = [&](JobStage stage) {
        int most = -1;
        for (const auto& e : events)
            if (e.stage == stage)
                most = std::max(most, e.percent);
        return most;
    };
    auto checkOrdered = [&] {
        for (std::size_t i = 1; i < events.size(); ++i) {
            if (events[i].stage == events[i - 1].stage) {
                EXPECT_GE(events[i].percent, events[i - 1].percent) << "never moves back within a stage";
            }
        }
        for (const auto& e : events)
            EXPECT_TRUE(e.percent >= 0 && e.percent <= 100);
    };

    for (const FileFormat format : {FileFormat::Strong, FileFormat::Classic}) {
        const bool strong = format == FileFormat::Strong;
        SCOPED_TRACE(strong ? "strong" : "classic");
        Folder folder;
        folder.Write("big.txt", PseudoText(6'000'000, 14));
        JobOptions options = TwoThreads();
        // 6,000,000 bytes in 256 KiB pieces make 23 pieces, so the bar moves many times.
        options.pieceSize = 256 * 1024;
        events.clear();
        ASSERT_TRUE(Encrypt(folder.Path("big.txt"), options, record, format).Succeeded());
        // Only the strong format prepares a key before compressing, and only it checks the
        // password first when decrypting.
        const std::vector<JobStage> encrypting = strong
            ? std::vector{JobStage::PreparingKey, JobStage::Compressing, JobStage::Encrypting, JobStage::Checking}
            : std::vector{JobStage::Compressing, JobStage::Encrypting, JobStage::Checking};
        EXPECT_EQ(stagesOf(), encrypting);
        EXPECT_EQ(maxOf(JobStage::Compressing), 100);
        EXPECT_GT(maxOf(JobStage::Encrypting), 50);
        EXPECT_LT(maxOf(JobStage::Encrypting), 100) << "i x step stays below 100";
        checkOrdered();

        events.clear();
        ASSERT_TRUE(Decrypt(folder.Path("big.txt.vlt"), kPassword, TwoThreads(), record).Succeeded());
        const std::vector<JobStage> decrypting = strong
            ? std::vector{JobStage::CheckingPassword, JobStage::Decrypting, JobStage::Decompressing,
                          JobStage::Checking}
            : std::vector{JobStage::Decrypting, JobStage::Decompressing, JobStage::Checking};
        EXPECT_EQ(stagesOf(), decrypting);
        EXPECT_LT(maxOf(JobStage::Decrypting), 100);
        EXPECT_EQ(maxOf(JobStage::Decompressing), 100);
        EXPECT_EQ(maxOf(JobStage::Checking), 100);
        checkOrdered();

        // Under one block (or chunk) of compressed data the bar never
        // moves while encrypting.
        events.clear();
        // A dozen bytes of text stay far under one block or chunk once compressed.
        folder.Write("small.txt", "a small file");
        ASSERT_TRUE(Encrypt(folder.Path("small.txt"), TwoThreads(), record, format).Succeeded());
        EXPECT_EQ(maxOf(JobStage::Encrypting), 0);
    }
}

TEST(FileJobs, TheModificationTimeTravelsToTheNanosecond)
{
    // Times before 1970 and past the 32-bit second counts, each with its own nanoseconds.
    const timespec times[] = {
        {1'234'567'890, 123'456'789},
        {0, 1},
        {-31'536'000, 999'999'999},  // before 1970
        {4'102'444'800, 0},          // past 2^31 seconds
        {5'000'000'000, 5},          // past 2^32 seconds
    };
    for (const timespec& t : times) {
        SCOPED_TRACE(std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec));
        Folder folder;
        folder.Write("dated.txt", PseudoText(1'500'000, 15));
        const timespec set[2] = {{0, UTIME_OMIT}, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, Native(folder.Path("dated.txt")).constData(), set, 0), 0);
        ASSERT_TRUE(Encrypt(folder.Path("dated.txt")).Succeeded());
        ASSERT_TRUE(Decrypt(folder.Path("dated.txt.vlt")).Succeeded());
        // Read with stat so that the nanoseconds are compared, not only the seconds.
        struct stat st {};
        ASSERT_EQ(::stat(Native(folder.Path("dated.txt")).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, t.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, t.tv_nsec);
    }
}
