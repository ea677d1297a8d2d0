// A folder's archive restored on its own, from the independent writer's
// trees (tests/tools/vltfolders.py): each comes back exactly as its recipe
// states, each tree that breaks a rule is refused with nothing made outside
// the folder restored into, and whatever a failure leaves in that folder
// can be emptied.
#include "jobs/internal/FolderRestore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

using namespace coffrix;

namespace {

const QString kTool = QStringLiteral(COFFRIX_TEST_DATA "/../tools/vltfolders.py");

// Runs the tree tool with `arguments`; its exit code, and what it printed.
int Tool(const QStringList& arguments, QString* said = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"), QStringList{kTool} + arguments);
    if (!tool.waitForFinished(300'000))
        return -1;
    if (said)
        *said = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    return tool.exitCode();
}

// A job, a temporary folder, and in it the empty folder "into" to restore to.
struct Bench {
    explicit Bench(const JobFaults& faults = {})
    {
        options.faults = faults;
        job = std::make_unique<Job>(QByteArray("tree.vlt"), password, seeds, random, progress, options);
        job->outcome.chosen = "tree.vlt";
        job->outcome.output = "tree";
        EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("into")));
        into = ::open(QFile::encodeName(Into()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(into, 0);
    }
    // What a restore leaves may be read-only: it goes through the same
    // removal a failed job's does.
    ~Bench()
    {
        FileError error;
        EmptyFolder(nullptr, into, "into", error);
        ::close(into);
    }

    QString Into() const { return dir.filePath(QStringLiteral("into")); }

    QByteArray Archive(const QString& tree)
    {
        const QString path = dir.filePath(tree + QStringLiteral(".tar"));
        EXPECT_EQ(Tool({QStringLiteral("archive"), tree, path}), 0);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.remove();
        return bytes;
    }

    // Restores `archive`, handed over in pieces of `piece` bytes, so that
    // headers and blocks fall across them.
    JobOutcome Restore(const QByteArray& archive, qsizetype piece = 777)
    {
        qsizetype at = 0;
        const ArchivePull pull = [&](std::span<const std::uint8_t>& next) {
            const qsizetype take = std::min(piece, archive.size() - at);
            next = {reinterpret_cast<const std::uint8_t*>(archive.constData()) + at, static_cast<std::size_t>(take)};
            at += take;
            return true;
        };
        const bool restored = RestoreArchive(*job, into, "into", pull, count);
        return job->Finish(restored && !job->Halted());
    }

    // What the folder holds besides "into": nothing, once a restore is done.
    QStringList Outside() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("into"));
        return names;
    }

    QTemporaryDir dir;
    JobOptions options;
    JobPassword password;
    JobSeeds seeds{};
    Random random{};
    ProgressFn progress;
    std::unique_ptr<Job> job;
    int into = -1;
    RestoredCount count;
};

std::string Said(const JobOutcome& outcome)
{
    return QStringLiteral("status %1: %2 (%3)")
        .arg(static_cast<int>(outcome.status))
        .arg(QString::fromLocal8Bit(outcome.path), outcome.reason)
        .toStdString();
}

}  // namespace

// Every kind of entry and every piece of metadata, a name that is not
// UTF-8 and names that are, a long pax path, holes, and a tree in an order
// no writer here makes (a folder filled again after another came between,
// with a hard link across), each checked by the tool against its recipe.
TEST(FolderRestore, EveryTreeComesBackAsItsRecipeStates)
{
    struct Case {
        const char* tree;
        std::int64_t entries;
        std::int64_t files;
    };
    const Case cases[] = {
        {"basic", 12, 5}, {"meta", 7, 4}, {"sparse", 3, 2}, {"empty", 1, 0}, {"revisits", 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        Bench bench;
        const QByteArray archive = bench.Archive(QString::fromLatin1(c.tree));
        const JobOutcome outcome = bench.Restore(archive);
        ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
        EXPECT_EQ(bench.count.entries, c.entries);
        EXPECT_EQ(bench.count.files, c.files);
        QString differences;
        EXPECT_EQ(Tool({QStringLiteral("check"), QString::fromLatin1(c.tree), bench.Into()}, &differences), 0)
            << differences.toStdString();
        EXPECT_TRUE(bench.Outside().isEmpty());
    }
}

// A tree that breaks a rule stops the restore before anything is made for
// the entry that breaks it: nothing appears outside the folder, not even
// under a symbolic link restored before, and what was made inside empties.
// So does an archive whose end is missing or followed by more than zeros.
TEST(FolderRestore, RefusesEveryTreeThatBreaksARuleAndLeavesNothingOutside)
{
    const char* const damaged[] = {
        "dotdot", "dot", "absolute", "empty-component", "no-prefix", "repeated", "orphan",
        "parent-is-file", "link-forward", "link-to-dir", "under-symlink", "fifo", "no-end", "trailing",
    };
    for (const char* tree : damaged) {
        SCOPED_TRACE(tree);
        Bench bench;
        const JobOutcome outcome = bench.Restore(bench.Archive(QString::fromLatin1(tree)));
        EXPECT_EQ(outcome.status, JobStatus::Damaged) << Said(outcome);
        EXPECT_EQ(outcome.path, QByteArray("tree.vlt"));
        EXPECT_TRUE(bench.Outside().isEmpty()) << bench.Outside().join(' ').toStdString();
        FileError error;
        EXPECT_TRUE(EmptyFolder(nullptr, bench.into, "into", error)) << error.reason.toStdString();
        EXPECT_TRUE(QDir(bench.Into()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }

    // The ends of a whole archive: two zero blocks, then zeros only.
    struct End {
        const char* what;
        int cut;          // bytes taken off its end
        QByteArray more;  // bytes put after it
        bool whole;
    };
    const End ends[] = {
        {"as written", 0, {}, true},
        {"padded with zeros to a record", 0, QByteArray(9 * 1024, '\0'), true},
        {"one zero block", 512, {}, false},
        {"no zero block", 1024, {}, false},
        {"a byte after the zeros", 0, QByteArray(4096, '\0') + '\x01', false},
        {"a header after the zeros", 0, QByteArray(512, 'a'), false},
    };
    Bench source;
    const QByteArray basic = source.Archive(QStringLiteral("basic"));
    for (const End& end : ends) {
        SCOPED_TRACE(end.what);
        Bench bench;
        const JobOutcome outcome = bench.Restore(basic.left(basic.size() - end.cut) + end.more, 4096);
        EXPECT_EQ(outcome.status, end.whole ? JobStatus::Success : JobStatus::Damaged) << Said(outcome);
    }
}

// An ordinary user restores modes without their set-ID bits and keeps the
// owner it is, as `tar -p` does; the rest (attributes, ACLs, times) as
// stored. Run as root, the test restores in a child that has become
// nobody.
TEST(FolderRestore, AnOrdinaryUserKeepsNoSetIdBitsAndNoOwners)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can become another user";
    constexpr uid_t kNobody = 65534;
    Bench bench;
    const QByteArray archive = bench.Archive(QStringLiteral("meta"));
    ASSERT_EQ(::chown(QFile::encodeName(bench.dir.path()).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::fchown(bench.into, kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(became && bench.Restore(archive).Succeeded() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restore as nobody failed";
    QString differences;
    EXPECT_EQ(Tool({QStringLiteral("check"), QStringLiteral("meta"), bench.Into(), QStringLiteral("--ordinary")},
                   &differences),
              0)
        << differences.toStdString();
    struct stat setid {};
    ASSERT_EQ(::fstatat(bench.into, "setid", &setid, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(setid.st_uid, kNobody);
    EXPECT_EQ(setid.st_mode & 07777, 0755u);
}

// 4 GiB of which 8 KiB are data: restored, read back and checked without
// the hole ever taking space.
TEST(FolderRestore, AFourGibibyteSparseFileStaysSparse)
{
    Bench bench;
    const JobOutcome outcome = bench.Restore(bench.Archive(QStringLiteral("huge-sparse")), 64 * 1024);
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(bench.Into() + QStringLiteral("/big")).constData(), &st), 0);
    EXPECT_EQ(st.st_size, std::int64_t{4} << 30);
    EXPECT_LE(st.st_blocks * 512, 1 << 20);
    QString differences;
    EXPECT_EQ(Tool({QStringLiteral("check"), QStringLiteral("huge-sparse"), bench.Into()}, &differences), 0)
        << differences.toStdString();
}

// 200 folders deep, a path past PATH_MAX: everything is made and found
// through descriptors, the hard link at the top reaches the file at the
// bottom, and the whole empties again.
TEST(FolderRestore, ATreeDeeperThanAPathCanNameRestoresAndEmpties)
{
    Bench bench;
    const JobOutcome outcome = bench.Restore(bench.Archive(QStringLiteral("deep")), 64 * 1024);
    ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
    EXPECT_EQ(bench.count.entries, 203);
    int at = ::dup(bench.into);
    for (int level = 0; level < 200 && at >= 0; ++level) {
        const int next = ::openat(at, "level-ddddddddddddddddddd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    struct stat leaf {}, top {};
    const int file = ::openat(at, "leaf", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    char text[64] = {};
    EXPECT_EQ(std::string_view(text, static_cast<std::size_t>(::read(file, text, sizeof text))), "at the bottom\n");
    EXPECT_EQ(::fstat(file, &leaf), 0);
    ::close(file);
    ::close(at);
    ASSERT_EQ(::fstatat(bench.into, "top-link", &top, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(top.st_ino, leaf.st_ino);
    EXPECT_EQ(leaf.st_nlink, 2u);
    FileError error;
    EXPECT_TRUE(EmptyFolder(nullptr, bench.into, "into", error)) << error.reason.toStdString();
    EXPECT_TRUE(QDir(bench.Into()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// Each file-system call of a restore failing in turn, and the disk filling
// part way: the restore fails with the system's reason, never as a damaged
// archive, and what it made empties.
TEST(FolderRestore, EveryCallFailingInTurnFailsTheRestoreAndLeavesAFolderThatEmpties)
{
    std::int64_t calls = 0;
    {
        Bench counted(JobFaults{.callsMade = &calls});
        Bench source;
        ASSERT_TRUE(counted.Restore(source.Archive(QStringLiteral("basic"))).Succeeded());
    }
    ASSERT_GT(calls, 40);
    Bench source;
    const QByteArray basic = source.Archive(QStringLiteral("basic"));
    for (std::int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        Bench bench(JobFaults{.failCall = n});
        const JobOutcome outcome = bench.Restore(basic);
        EXPECT_FALSE(outcome.Succeeded());
        EXPECT_NE(outcome.status, JobStatus::Damaged) << Said(outcome);
        FileError error;
        EXPECT_TRUE(EmptyFolder(nullptr, bench.into, "into", error)) << error.reason.toStdString();
        EXPECT_TRUE(QDir(bench.Into()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
    Bench full(JobFaults{.failWritesAfter = 60'000});
    const JobOutcome outcome = full.Restore(basic);
    EXPECT_EQ(outcome.status, JobStatus::DiskFull) << Said(outcome);
}
