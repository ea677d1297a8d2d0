// Encrypted files written by an independent implementation of the format
// (data/vlt/MANIFEST): each must decrypt to the recorded bytes, with the
// recorded modification time where the row gives one, or fail with the
// recorded outcome and stay as it was. Strong version 2 files are also
// opened with the strong cipher and the frame reader alone, and what those
// make here, and what the jobs make, opens in the independent reader.
#include "jobs/FileJobs.h"
#include "jobs/ZstdFrames.h"
#include "tests/FrameRounds.h"
#include "tests/JobTestSupport.h"
#include "ui/PasswordRule.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <memory>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// The fifth column: SECONDS.NNNNNNNNN is the time the file carries and the
// restored file must have to the nanosecond; "-" says the file sets none,
// so the restored file keeps the time it was written, no earlier than the
// start of the job.
void ExpectModificationTime(const QString& path, const QString& expected, const timespec& jobStart)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    if (expected == QLatin1String("-")) {
        EXPECT_GE(st.st_mtim.tv_sec, jobStart.tv_sec - 1) << "no time may be applied";
        return;
    }
    const QStringList fields = expected.split('.');
    ASSERT_EQ(fields.size(), 2) << expected.toStdString();
    ASSERT_EQ(fields[1].size(), 9) << expected.toStdString();
    bool secondsOk = false;
    bool nanosOk = false;
    const qlonglong seconds = fields[0].toLongLong(&secondsOk);
    const qlonglong nanos = fields[1].toLongLong(&nanosOk);
    ASSERT_TRUE(secondsOk && nanosOk) << expected.toStdString();
    EXPECT_EQ(static_cast<qlonglong>(st.st_mtim.tv_sec), seconds) << "modification time, seconds";
    EXPECT_EQ(static_cast<qlonglong>(st.st_mtim.tv_nsec), nanos) << "modification time, nanoseconds";
}

enum class Rows { All, Version2, Folders };

// The rows of MANIFEST, split into columns: all of them, or those after the
// line "# version 2"; or those of FOLDERS.
std::vector<QStringList> ManifestRows(Rows which)
{
    QFile manifest(which == Rows::Folders ? QStringLiteral(COFFRIX_TEST_DATA "/vlt/FOLDERS")
                                          : QStringLiteral(COFFRIX_TEST_DATA "/vlt/MANIFEST"));
    EXPECT_TRUE(manifest.open(QIODevice::ReadOnly));
    std::vector<QStringList> rows;
    bool inVersion2 = false;
    for (const QByteArray& raw : manifest.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line == QLatin1String("# version 2"))
            inVersion2 = true;
        if (line.isEmpty() || line.startsWith('#') || (which == Rows::Version2 && !inVersion2))
            continue;
        rows.push_back(line.split(QStringLiteral(" | ")));
    }
    return rows;
}

QString TimeText(const std::optional<MemberTime>& time)
{
    if (!time)
        return QStringLiteral("-");
    return QString::number(time->seconds) + '.' + QString::number(time->nanoseconds).rightJustified(9, '0');
}

// What a reader of strong version 2 makes of `vlt`, as MANIFEST's columns
// give it: outcome, SHA-256 and time.
QStringList OpenVersion2(const QByteArray& vlt, const QString& password)
{
    const QStringList damaged = {QStringLiteral("damaged"), QStringLiteral("-"), QStringLiteral("-")};
    const std::span<const std::uint8_t> bytes = Span(vlt);
    if (bytes.size() <= kStrongMagic.size() || !std::equal(kStrongMagic.begin(), kStrongMagic.end(), bytes.begin()))
        return {QStringLiteral("not strong")};
    if (bytes[kStrongMagic.size()] != 2)
        return {QStringLiteral("newer-version"), QStringLiteral("-"), QStringLiteral("-")};
    StrongHeader header;
    if (ReadStrongHeader(bytes, header) != StrongRead::Strong)
        return damaged;
    QString problem;
    const std::optional<SecretBytes> typed = PasswordBytes(FileFormat::Strong, password.toStdU32String(), problem);
    Secret<StrongKeys> keys;
    if (!typed || !DeriveStrongKeys(typed->Bytes(), header, *keys))
        return {QStringLiteral("no key")};
    if (!StrongHeaderOpens(bytes.first(kStrongHeaderSize), *keys))
        return {QStringLiteral("wrong-password"), QStringLiteral("-"), QStringLiteral("-")};

    const std::span<const std::uint8_t> payload = bytes.subspan(kStrongHeaderSize);
    if (payload.empty())
        return damaged;
    const std::size_t chunks = (payload.size() + kSealedChunkSize - 1) / kSealedChunkSize;
    const std::size_t last = payload.size() - (chunks - 1) * kSealedChunkSize;
    if (last < kTagSize || (last == kTagSize && chunks > 1))
        return damaged;
    QByteArray form;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::span<const std::uint8_t> sealed = payload.subspan(i * kSealedChunkSize, i + 1 < chunks ? kSealedChunkSize : last);
        std::vector<std::uint8_t> chunk(sealed.begin(), sealed.end());
        if (!OpenChunk(*keys, i, i + 1 == chunks, chunk))
            return damaged;
        form.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(chunk.size() - kTagSize));
    }

    static std::vector<std::uint8_t> out(kMaxFrameContent);
    ZstdFrameReader reader;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    const FramesReading reading = ReadFrames(reader, Span(form), kChunkSize, out.data(),
                                             [&](const std::uint8_t* content, std::size_t n) {
                                                 sha.addData(QByteArrayView(content, static_cast<qsizetype>(n)));
                                             });
    switch (reading.end) {
    case FramesReading::End::End:
        return {QStringLiteral("success"), QString::fromLatin1(sha.result().toHex()), TimeText(reading.facts.time)};
    case FramesReading::End::Refused:
        if (RefusalOf(reading.problem) == FramesRefusal::NewerVersion)
            return {QStringLiteral("newer-version"), QStringLiteral("-"), QStringLiteral("-")};
        return damaged;
    case FramesReading::End::Stuck:
        break;
    }
    return {QStringLiteral("stuck")};
}

// What the independent reader (vltgen.py --open) makes of `files`, each
// with kPassword: one row per file, as `expected` holds it by file name.
void ExpectIndependentReaderRows(const QStringList& files, const std::map<QString, QString>& expected)
{
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(COFFRIX_TEST_DATA "/../tools/vltgen.py"), "--password", kPassword, "--open"}
                     + files);
    ASSERT_TRUE(reader.waitForFinished(120'000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), files.size());
    for (const QString& line : lines) {
        const auto row = expected.find(line.section(QStringLiteral(" | "), 0, 0));
        ASSERT_NE(row, expected.end()) << line.toStdString();
        EXPECT_EQ(line, row->second);
    }
}

}  // namespace

TEST(GoldenFiles, DecryptToTheRecordedBytesOrFailAsRecorded)
{
    const QString dir = QStringLiteral(COFFRIX_TEST_DATA "/vlt/");
    int rows = 0;
    for (const QStringList& cols : ManifestRows(Rows::All)) {
        const QString line = cols.join(QStringLiteral(" | "));
        ASSERT_TRUE(cols.size() == 4 || cols.size() == 5) << line.toStdString();
        const QString& name = cols[0];
        const QString& expected = cols[2];
        SCOPED_TRACE((name + " with '" + cols[1] + "'").toStdString());
        ++rows;
        Random random;

        Folder folder;
        QFile source(dir + name);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray vlt = source.readAll();
        folder.Write(name, vlt);

        // The password as the file's format takes it: Latin-1 bytes for a
        // classic file, NFC in UTF-8 for a strong one (the row may hold
        // another form of the same text).
        const FileFormat format = FormatOf(folder.Path(name));
        QString problem;
        const std::u32string typed = cols[1].toStdU32String();
        std::optional<SecretBytes> bytes = PasswordBytes(format, typed, problem);
        ASSERT_TRUE(bytes || expected != QLatin1String("success")) << problem.toStdString();
        JobPassword password = bytes ? JobPassword::For(format, std::move(*bytes), random)
                                     : PasswordFor(format, "not the password");
        timespec jobStart {};
        ::clock_gettime(CLOCK_REALTIME, &jobStart);
        // Read with all the format allows: what a reader agrees to spend
        // by default is its own policy (FileJobs' cost tests), and the caps
        // edge asks more.
        JobOptions options;
        options.mostCost = kStrongMostCost;
        const JobOutcome outcome = DecryptFile(Native(folder.Path(name)), password, random, {}, options);
        const QString restored = name.left(name.size() - 4);
        if (expected == QLatin1String("success")) {
            ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{restored});
            EXPECT_EQ(QCryptographicHash::hash(folder.Read(restored), QCryptographicHash::Sha256).toHex(),
                      cols[3].toLatin1());
            if (cols.size() == 5)
                ExpectModificationTime(folder.Path(restored), cols[4], jobStart);
        } else {
            const JobStatus status = expected == QLatin1String("damaged")    ? JobStatus::Damaged
                : expected == QLatin1String("newer-version")                ? JobStatus::NewerVersion
                                                                            : JobStatus::WrongPassword;
            ASSERT_TRUE(expected == QLatin1String("damaged") || expected == QLatin1String("newer-version")
                        || expected == QLatin1String("wrong-password"))
                << expected.toStdString();
            EXPECT_EQ(outcome.status, status) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{name}) << "nothing created";
            EXPECT_TRUE(folder.Read(name) == vlt) << "the .vlt is kept as it was";
        }
    }
    EXPECT_GE(rows, 60);
}

TEST(GoldenFiles, Version2OpensWithTheCipherAndTheFrameReader)
{
    const QString dir = QStringLiteral(COFFRIX_TEST_DATA "/vlt/");
    const std::vector<QStringList> rows = ManifestRows(Rows::Version2);
    for (const QStringList& cols : rows) {
        ASSERT_EQ(cols.size(), 5) << cols.join(QStringLiteral(" | ")).toStdString();
        SCOPED_TRACE((cols[0] + " with '" + cols[1] + "'").toStdString());
        QFile file(dir + cols[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(OpenVersion2(file.readAll(), cols[1]), cols.mid(2));
    }
    EXPECT_GE(rows.size(), 20u);
}

// A folder's file from the independent writer opens to the archive and
// time its row records, whatever rule the archive breaks; the decrypt job
// restores each whole tree to exactly what its recipe states (the tree
// tool compares them), and refuses each tree that breaks a rule as
// damaged, leaving nothing beside the .vlt, which it keeps as it was.
TEST(GoldenFiles, FoldersOpenToTheirArchiveAndRestoreAsTheirRecipesState)
{
    const QString dir = QStringLiteral(COFFRIX_TEST_DATA "/vlt/");
    const std::vector<QStringList> rows = ManifestRows(Rows::Folders);
    // The tree tool runs once every job is done: a child process started
    // between jobs would share ThreadSanitizer's state with this one (Qt
    // starts it with clone), and the jobs after it would be misjudged.
    std::vector<std::pair<std::unique_ptr<Folder>, QString>> restoredTrees;
    for (const QStringList& cols : rows) {
        ASSERT_EQ(cols.size(), 5) << cols.join(QStringLiteral(" | ")).toStdString();
        SCOPED_TRACE((cols[0] + " with '" + cols[1] + "'").toStdString());
        QFile file(dir + cols[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray vlt = file.readAll();
        EXPECT_EQ(OpenVersion2(vlt, cols[1]), (QStringList{QStringLiteral("success"), cols[3], cols[4]}));

        auto kept = std::make_unique<Folder>();
        Folder& folder = *kept;
        folder.Write(cols[0], vlt);
        Random random;
        QString problem;
        std::optional<SecretBytes> bytes = PasswordBytes(FileFormat::Strong, cols[1].toStdU32String(), problem);
        ASSERT_TRUE(bytes) << problem.toStdString();
        JobPassword password = JobPassword::For(FileFormat::Strong, std::move(*bytes), random);
        const JobOutcome outcome = DecryptFile(Native(folder.Path(cols[0])), password, random);
        const QString restored = cols[0].chopped(4);
        if (cols[2] == QLatin1String("success")) {
            ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{restored});
            restoredTrees.emplace_back(std::move(kept), restored);
        } else {
            EXPECT_EQ(outcome.status, JobStatus::Damaged) << Said(outcome);
            EXPECT_EQ(folder.Entries(), QStringList{cols[0]}) << "nothing created";
            EXPECT_TRUE(folder.Read(cols[0]) == vlt) << "the .vlt is kept as it was";
        }
    }
    for (const auto& [folder, restored] : restoredTrees) {
        SCOPED_TRACE(restored.toStdString());
        QProcess tool;
        tool.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(COFFRIX_TEST_DATA "/../tools/vltfolders.py"), QStringLiteral("check"),
                    restored.mid(5), folder->Path(restored)});
        ASSERT_TRUE(tool.waitForFinished(120'000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        // A name that is not UTF-8 is beyond QTemporaryDir's removal.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder->Path(restored)});
    }
    EXPECT_GE(rows.size(), 18u);
}

// The other way round: what the frame writer and the strong cipher make
// here, at the sizes where pieces and chunks end, opens in the independent
// reader to the same bytes and time.
TEST(GoldenFiles, Version2MadeHereOpensInTheIndependentReader)
{
    constexpr qsizetype piece = kFramePieceSize;
    const QByteArray text = PseudoText(3 * piece + 5, 9);
    const MemberTime time{1'700'000'000, 123'456'789};
    struct Case {
        const char* name;
        QByteArray source;
    };
    const Case cases[] = {
        {"empty.vlt", {}},
        {"one.vlt", "1"},
        {"chunk.vlt", text.left(65536)},
        {"chunk-and-one.vlt", text.left(65537)},
        {"piece.vlt", text.left(piece)},
        {"piece-and-one.vlt", text.left(piece + 1)},
        {"noise.vlt", RandomBytes(piece + 100, 3)},
        {"several-mib.vlt", text},
    };
    Folder folder;
    QStringList files;
    std::map<QString, QString> expected;
    for (const Case& c : cases) {
        Bytes form;
        AppendFactsFrame({time, ContentKind::File, static_cast<std::uint64_t>(c.source.size())}, form);
        qsizetype at = 0;
        do {
            Bytes frame;
            CompressFrame(Span(c.source.mid(at, piece)), frame);
            form.insert(form.end(), frame.begin(), frame.end());
            at += piece;
        } while (at < c.source.size());
        const QByteArray payload(reinterpret_cast<const char*>(form.data()), static_cast<qsizetype>(form.size()));
        folder.Write(c.name, StrongVlt(payload, kPassword, kQuickCost, nullptr, 2));
        files << folder.Path(c.name);
        expected[c.name] = QStringList{c.name, "success",
                                       QCryptographicHash::hash(c.source, QCryptographicHash::Sha256).toHex(),
                                       TimeText(time)}
                               .join(QStringLiteral(" | "));
    }

    ExpectIndependentReaderRows(files, expected);
}

// What the encryption job writes opens in the independent reader, to the
// source's bytes and time: sources at the edges of the job's pieces, with
// its own piece size and a small one, on one thread and on several.
TEST(GoldenFiles, WhatTheJobsWriteOpensInTheIndependentReader)
{
    constexpr qsizetype piece = kFramePieceSize;
    struct Case {
        const char* name;
        QByteArray source;
        std::size_t pieceSize;  // 0: the job's own
        int threads;
    };
    const Case cases[] = {
        {"empty", {}, 0, 2},
        {"one", "1", 0, 2},
        {"piece-and-one", PseudoText(piece + 1, 11), 0, 2},
        {"small-pieces", PseudoText(700'000, 12), 256 * 1024, 3},
        {"noise", RandomBytes(2 * piece + 7, 13), 0, 1},
    };
    Folder folder;
    QStringList files;
    std::map<QString, QString> expected;
    for (const Case& c : cases) {
        folder.Write(c.name, c.source);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder.Path(c.name)).constData(), &st), 0);
        JobOptions options = TwoThreads();
        options.threads = c.threads;
        options.pieceSize = c.pieceSize;
        const JobOutcome outcome = Encrypt(folder.Path(c.name), options);
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        const QString vlt = QString::fromLatin1(c.name) + ".vlt";
        ASSERT_EQ(static_cast<int>(folder.Read(vlt)[8]), 2) << "a new strong file is version 2";
        files << folder.Path(vlt);
        expected[vlt] = QStringList{vlt, "success", QCryptographicHash::hash(c.source, QCryptographicHash::Sha256).toHex(),
                                    TimeText(MemberTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)})}
                            .join(QStringLiteral(" | "));
    }

    ExpectIndependentReaderRows(files, expected);
}

// The strong form of a password is what its keys were made from when it
// was first used: NFC as Qt makes it, a leading U+FEFF dropped, and, for
// the few pairs beyond the Basic Multilingual Plane that compose, what Qt
// makes of them (the character after them left apart).
TEST(Passwords, AStrongPasswordGivesTheBytesItsKeysWereAlwaysMadeFrom)
{
    struct Case {
        std::u32string typed;
        std::string bytes;
    };
    const Case cases[] = {
        {U"Cre\u0300me bru\u0302le\u0301e", "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e"},
        {U"\u1100\u1161\u11A8 \uAC00\u11A8 jamos!", "\xea\xb0\x81 \xea\xb0\x81 jamos!"},
        {U"a\u0302\u0323 a\u0323\u0302 marks!", "\xe1\xba\xad \xe1\xba\xad marks!"},
        {U"\u212B \uF900 singletons", "\xc3\x85 \xe8\xb1\x88 singletons"},
        {U"\uFEFFten chars!", "ten chars!"},
        {U"\U0001112F\uB446 chars 123", "\xf0\x91\x84\xaf\xeb\x91\x86 chars 123"},
        {U"\U00011131\U00011127\uB446 chars", "\xf0\x91\x84\xae\xe1\x84\x83\xe1\x85\xad\xe1\x86\xb9 chars"},
        {U"e\u0301\U0001112F\uB446 chars", "\xc3\xa9\xf0\x91\x84\xaf\xe1\x84\x83\xe1\x85\xad\xe1\x86\xb9 chars"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        QString problem;
        const std::optional<SecretBytes> bytes = PasswordBytes(FileFormat::Strong, c.typed, problem);
        ASSERT_TRUE(bytes) << problem.toStdString();
        EXPECT_EQ(std::string(bytes->Bytes().begin(), bytes->Bytes().end()), c.bytes);
    }
}

// A strong password may hold a code point that Unicode leaves unassigned
// only on its way into a file that exists: a new one is refused (a later
// Unicode could compose it otherwise), but a file made with one, as older
// writers allowed, opens with it, through what the command line and the
// password box do with what is typed.
TEST(Passwords, OnlyANewPasswordIsHeldToAssignedCodePoints)
{
    const std::string typed = "not yet \xcd\xb8 assigned";  // U+0378
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()};
    Folder folder;
    const QByteArray text = PseudoText(30'000, 5);
    folder.Write("old", text);
    {
        // Made through the jobs, past the rule.
        JobPassword password = PasswordFor(FileFormat::Strong, typed);
        Random random;
        JobOptions options = TwoThreads();
        ASSERT_TRUE(EncryptFile(Native(folder.Path("old")), password, JobSeeds{}, random, {}, options).Succeeded());
    }

    Random random;
    QString problem;
    EXPECT_FALSE(JobPasswordFromUtf8(bytes, {FileFormat::Strong}, random, problem, UseFor(JobMode::Encrypt)));
    EXPECT_TRUE(problem.contains(QStringLiteral("unassigned"))) << problem.toStdString();
    const std::u32string codePoints = U"not yet \u0378 assigned";
    EXPECT_FALSE(PasswordBytes(FileFormat::Strong, codePoints, problem, UseFor(JobMode::Encrypt)));

    // The box's path: its bytes are the ones the file was made with.
    const std::optional<SecretBytes> boxed =
        PasswordBytes(FileFormat::Strong, codePoints, problem, UseFor(JobMode::Decrypt));
    ASSERT_TRUE(boxed) << problem.toStdString();
    EXPECT_EQ(std::string(boxed->Bytes().begin(), boxed->Bytes().end()), typed);

    // The command line's path, read and checked, then the job's password.
    ASSERT_TRUE(PasswordFromUtf8(FileFormat::Strong, bytes, problem, UseFor(JobMode::Decrypt)))
        << problem.toStdString();
    std::optional<JobPassword> password =
        JobPasswordFromUtf8(bytes, {FileFormat::Strong}, random, problem, UseFor(JobMode::Decrypt));
    ASSERT_TRUE(password) << problem.toStdString();
    JobPlan plan(JobMode::Decrypt, Native(folder.Path("old.vlt")));
    const JobOutcome outcome = DecryptFile(plan, *password, random, {}, TwoThreads());
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_TRUE(folder.Read("old") == text);
}
