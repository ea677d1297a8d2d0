// A folder's tree as the archive the encryption reads: what Python's
// tarfile lists of it, that it keeps the entry rules, that one tree gives
// one archive, the trees that stress a walk, files that change while read,
// and the removal of what was archived.
#include "jobs/FolderEntries.h"
#include "jobs/internal/FolderSource.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace coffrix {
namespace {

// A scratch folder holding the tree `root`, made with the system's calls.
class Tree {
public:
    // Makes only the temporary folder; "root" inside it does not exist until a test calls Dir(""),
    // which each test here does first.
    Tree() { EXPECT_TRUE(dir_.isValid()); }
    // Qt cannot name what is not UTF-8 to remove it.
    ~Tree() { QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir_.path()}); }
    // The archived folder sits one level below the temporary folder, so Split gives that temporary
    // folder as the parent a FolderSource is opened from.
    QByteArray Root() const { return QFile::encodeName(dir_.path()) + "/root"; }
    // An empty relative name stands for the root itself, which is how Dir("") makes it and
    // Time("") stamps it.
    QByteArray At(const QByteArray& relative) const { return relative.isEmpty() ? Root() : Root() + "/" + relative; }
    QByteArray Outside() const { return QFile::encodeName(dir_.path()); }

    // Fails the test, not just this call, only through the gtest failure it records: an ASSERT
    // here returns from the helper alone, and the caller goes on.
    void Dir(const QByteArray& relative, mode_t mode = 0755) const
    {
        ASSERT_EQ(::mkdir(At(relative).constData(), mode), 0) << relative.constData();
        // Set again after mkdir because mkdir's mode passes through the umask and may drop bits
        // such as the set-group-ID in 02755.
        ASSERT_EQ(::chmod(At(relative).constData(), mode), 0);
    }
    void File(const QByteArray& relative, const QByteArray& bytes, mode_t mode = 0644) const
    {
        // O_TRUNC lets a second call replace the content; the mode given here is also masked by
        // the umask, hence the chmod below.
        const int fd = ::open(At(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << relative.constData();
        // A short write fails the assertion; the descriptor is then left open, as the helper
        // returns before the close.
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
        ::close(fd);
        // Sets the exact mode, including set-user-ID as in 04755, which the open above cannot be
        // relied on to keep.
        ASSERT_EQ(::chmod(At(relative).constData(), mode), 0);
    }
    void Time(const QByteArray& relative, std::int64_t seconds, long nanoseconds) const
    {
        // Access and modification times are set to the same instant, to the nanosecond.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        // AT_SYMLINK_NOFOLLOW stamps a symbolic link itself, so the dangling and looping links in
        // the tests can be given times at all.
        ASSERT_EQ(::utimensat(AT_FDCWD, At(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

private:
    QTemporaryDir dir_;
};

// One archive as produced in memory, with the report the source gave after writing it.
struct Archived {
    QByteArray bytes;
    FolderReport report;
    // Stays false when ArchiveOf cannot open the folder, so callers can tell an empty archive from
    // a failed one.
    bool written = false;
};

// The archive `source`, opened, writes, and what it met.
Archived ArchiveFrom(FolderSource& source)
{
    Archived result;
    FileError error;
    // Write pushes the archive through the callback in pieces; returning true asks for more, and
    // every piece is appended in order.
    result.written = source.Write(
        [&](std::span<const std::uint8_t> bytes) {
            result.bytes.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            return true;
        },
        error);
    EXPECT_TRUE(result.written) << error.reason.toStdString();
    // Read after Write, since the counts and the skipped names are only known once the walk is
    // done.
    result.report = source.Report();
    return result;
}

// The archive of the folder `path`.
Archived ArchiveOf(const QByteArray& path)
{
    Folder parent;
    FileError error;
    // The source is opened by name from an open parent folder, so the path is split into that
    // folder and the last name.
    const SplitPath split = Split(path);
    FolderSource source;
    // Either failure fills the same FileError; the test is marked failed and an Archived with
    // written false comes back.
    if (!parent.Open(split.folder, error) || !source.Open(parent, split.name, error)) {
        ADD_FAILURE() << error.reason.toStdString();
        return {};
    }
    return ArchiveFrom(source);
}

// One line per member, as Python's tarfile reads `archive`: kind, name
// (its bytes, hex when not UTF-8), mode, owner, mtime record, link, size,
// digest of the content, extended attributes, ACLs, sparse map.
QStringList TarfileListing(const QByteArray& archive)
{
    // The script reads names with surrogateescape so bytes that are not UTF-8 survive and can be
    // printed as hex; it prints the pax mtime string when there is one, to keep nanoseconds, and,
    // for a sparse member, the length of the data read back instead of the stored size.
    static const char* script = R"(
import hashlib, io, sys, tarfile
t = tarfile.open(fileobj=io.BytesIO(sys.stdin.buffer.read()), mode="r:", encoding="utf-8", errors="surrogateescape")
for m in t:
    kind = "d" if m.isdir() else "l" if m.issym() else "h" if m.islnk() else "f" if m.isreg() else "?"
    raw = m.name.encode("utf-8", "surrogateescape")
    try:
        name = raw.decode("utf-8")
    except UnicodeDecodeError:
        name = "hex:" + raw.hex()
    if m.isdir():
        name = name.rstrip("/") + "/"
    data = t.extractfile(m).read() if m.isreg() else b""
    xattrs = ",".join("%s=%s" % (k[len("SCHILY.xattr."):], v) for k, v in sorted(m.pax_headers.items())
                      if k.startswith("SCHILY.xattr."))
    acls = ";".join("%s=%s" % (k[len("SCHILY.acl."):], v.replace("\n", ",")) for k, v in sorted(m.pax_headers.items())
                    if k.startswith("SCHILY.acl."))
    sparse = "-" if m.sparse is None else ",".join("%d+%d" % r for r in m.sparse)
    print(" ".join([kind, name, "%o" % m.mode, "%d:%d" % (m.uid, m.gid), m.uname or "-", m.gname or "-",
                    m.pax_headers.get("mtime", str(int(m.mtime))), m.linkname or "-", str(m.size if not m.sparse else len(data)),
                    hashlib.sha256(data).hexdigest()[:12], xattrs or "-", acls or "-", sparse]))
)";
    QProcess python;
    // The script goes on the command line and the archive on standard input.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    python.write(archive);
    // Closing the channel gives the script end of file; without it sys.stdin.buffer.read() would
    // wait until the timeout.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(120'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The output ends in a newline, and SkipEmptyParts drops the empty piece after it.
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString Digest(const QByteArray& bytes)
{
    // Twelve hex digits, matching the script's hexdigest()[:12], so expected lines can be built
    // from content.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

QString Owner()
{
    // The ids come from the running process, while the two names are expected to read "root root"
    // whatever they are.
    return QStringLiteral("%1:%2 root root").arg(::getuid()).arg(::getgid());
}

TEST(FolderSource, EveryKindAndItsMetadataListInTarfileAndKeepTheEntryRules)
{
    Tree tree;
    tree.Dir("");
    tree.Dir("sub", 0750);
    tree.Dir("sub/deeper", 02755);
    tree.File("sub/deeper/notes.txt", "notes\n", 0640);
    tree.File("b-file", "bytes of b\n", 04755);
    ASSERT_EQ(::setxattr(tree.At("b-file").constData(), "user.colour", "blue", 4, 0), 0);
    ASSERT_EQ(::setxattr(tree.At("b-file").constData(), "user.a", "1", 1, 0), 0);
    // An access ACL with a named user needs the mask entry to be valid.
    acl_t acl = ::acl_from_text("user::rw-\nuser:1001:r--\ngroup::r--\nmask::r--\nother::---\n");
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(::acl_set_file(tree.At("sub/deeper/notes.txt").constData(), ACL_TYPE_ACCESS, acl), 0);
    ::acl_free(acl);
    acl = ::acl_from_text("user::rwx\ngroup::r-x\nother::---\n");
    // A default ACL goes on the directory only; the expected listing shows it as default= on sub/.
    ASSERT_EQ(::acl_set_file(tree.At("sub").constData(), ACL_TYPE_DEFAULT, acl), 0);
    ::acl_free(acl);
    // A hard link inside the tree, links that stay links (one out of the
    // tree, a loop), a FIFO nothing writes to, a name that is not UTF-8.
    ASSERT_EQ(::link(tree.At("b-file").constData(), tree.At("sub/same-b").constData()), 0);
    // Its target lies outside the tree; the archive stores the link text and does not follow it.
    ASSERT_EQ(::symlink("../../outside", tree.At("sub/out").constData()), 0);
    // Two links pointing at each other: the walk must store both without resolving them.
    ASSERT_EQ(::symlink("loop-b", tree.At("loop-a").constData()), 0);
    ASSERT_EQ(::symlink("loop-a", tree.At("loop-b").constData()), 0);
    // The FIFO is the one entry expected in the report's skipped list, and it is absent from the
    // listing.
    ASSERT_EQ(::mkfifo(tree.At("sub/pipe").constData(), 0600), 0);
    // The byte 0xe9 alone is not valid UTF-8, so tarfile lists this name as hex:2e2f636166e9,
    // which is "./caf" followed by that byte.
    tree.File("caf\xe9", "latin-1 name\n");
    // A file with holes: data at 1 MiB and at its end.
    {
        const int fd = ::open(tree.At("sparse.img").constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Data at 1 MiB and in the last 3 bytes of 4 MiB; the expected map assumes each write
        // fills one 4096-byte block, giving 1048576+4096 and 4190208+4096.
        ASSERT_EQ(::pwrite(fd, "middle", 6, 1 << 20), 6);
        ASSERT_EQ(::pwrite(fd, "end", 3, (4 << 20) - 3), 3);
        ::close(fd);
    }
    // One that is all hole, one that ends in a hole.
    tree.File("hole", {});
    // A file of 1 MiB that is all hole still needs a map entry fixing its size: the expected map
    // is the one-byte region 1048575+1.
    ASSERT_EQ(::truncate(tree.At("hole").constData(), 1 << 20), 0);
    tree.File("tail", "head");
    // Four bytes then a hole up to 1 MiB: the map expected is 0+4096 for the data block, then
    // 1048576+0, a zero-length region at the end.
    ASSERT_EQ(::truncate(tree.At("tail").constData(), 1 << 20), 0);
    const QByteArray times[] = {"sub/deeper/notes.txt", "sub/deeper", "b-file", "sub", "caf\xe9", "sparse.img", "hole", "tail", ""};
    for (const QByteArray& name : times)
        tree.Time(name, 1'700'000'000 + name.size(), 123'456'789);
    // The links get whole seconds; the listing then shows an mtime without a fraction for them.
    tree.Time("loop-a", 1'700'000'500, 0);
    tree.Time("loop-b", 1'700'000'501, 0);
    tree.Time("sub/out", 1'700'000'502, 0);

    const Archived archived = ArchiveOf(tree.Root());
    ASSERT_TRUE(archived.written);
    EXPECT_EQ(archived.report.skipped, std::vector<QByteArray>{"sub/pipe"}) << "a FIFO is left out and named";
    EXPECT_EQ(archived.report.changed, 0);
    // Fourteen bytes: the thirteen of "./sub/deeper/" and the NUL ending the header's name field.
    EXPECT_TRUE(archived.bytes.contains(QByteArray("./sub/deeper/\0", 14))) << "a directory's name ends in /";
    EXPECT_TRUE(archived.bytes.contains("hdrcharset=BINARY")) << "the name that is not UTF-8";

    // The full content tarfile should read back, holes as zeros, for its digest.
    QByteArray sparse(4 << 20, '\0');
    sparse.replace(1 << 20, 6, "middle");
    sparse.replace((4 << 20) - 3, 3, "end");
    const QString owner = Owner();
    const QString none = Digest({});
    // Entries appear depth first with each folder's names in byte order, so "sub/" and its
    // children come between "sparse.img" and "tail"; the hard link appears after b-file with size
    // 0 and ./b-file as its target.
    const QStringList expected = {
        QStringLiteral("d ./ 755 %1 1700000000.123456789 - 0 %2 - - -").arg(owner, none),
        QStringLiteral("f ./b-file 4755 %1 1700000006.123456789 - 11 %2 user.a=1,user.colour=blue - -")
            .arg(owner, Digest("bytes of b\n")),
        QStringLiteral("f hex:2e2f636166e9 644 %1 1700000004.123456789 - 13 %2 - - -").arg(owner, Digest("latin-1 name\n")),
        QStringLiteral("f ./hole 644 %1 1700000004.123456789 - %2 %3 - - %4+1")
            .arg(owner)
            .arg(1 << 20)
            .arg(Digest(QByteArray(1 << 20, '\0')))
            .arg((1 << 20) - 1),
        QStringLiteral("l ./loop-a 777 %1 1700000500 loop-b 0 %2 - - -").arg(owner, none),
        QStringLiteral("l ./loop-b 777 %1 1700000501 loop-a 0 %2 - - -").arg(owner, none),
        QStringLiteral("f ./sparse.img 600 %1 1700000010.123456789 - %2 %3 - - %4")
            .arg(owner)
            .arg(4 << 20)
            .arg(Digest(sparse), QStringLiteral("%1+4096,%2+4096").arg(1 << 20).arg((4 << 20) - 4096)),
        QStringLiteral("d ./sub/ 750 %1 1700000003.123456789 - 0 %2 - default=user::rwx,group::r-x,other::--- -")
            .arg(owner, none),
        QStringLiteral("d ./sub/deeper/ 2755 %1 1700000010.123456789 - 0 %2 - - -").arg(owner, none),
        QStringLiteral("f ./sub/deeper/notes.txt 640 %1 1700000020.123456789 - 6 %2 - "
                       "access=user::rw-,group::r--,other::---,user:1001:r--:1001,mask::r-- -")
            .arg(owner, Digest("notes\n")),
        QStringLiteral("l ./sub/out 777 %1 1700000502 ../../outside 0 %2 - - -").arg(owner, none),
        QStringLiteral("h ./sub/same-b 4755 %1 1700000006.123456789 ./b-file 0 %2 - - -")
            .arg(owner, none),
        QStringLiteral("f ./tail 644 %1 1700000004.123456789 - %2 %3 - - 0+4096,%2+0")
            .arg(owner)
            .arg(1 << 20)
            .arg(Digest(QByteArray("head") + QByteArray((1 << 20) - 4, '\0'))),
    };
    const QStringList listed = TarfileListing(archived.bytes);
    // Comparing whole lists checks the order as well as every field.
    EXPECT_EQ(listed, expected);

    // Every name keeps the rules a reader holds the archive to.
    FolderEntries entries;
    for (const QString& line : listed) {
        const QStringList cols = line.split(' ');
        // Hex names go back to their raw bytes, so the entry rules see the name as stored.
        const QByteArray name = cols[1].startsWith("hex:") ? QByteArray::fromHex(cols[1].mid(4).toLatin1())
                                                           : cols[1].toUtf8();
        // Any kind other than d, f or l is taken as a hard link; only h occurs among the expected
        // lines.
        const EntryKind kind = cols[0] == "d" ? EntryKind::Directory
            : cols[0] == "f"                  ? EntryKind::File
            : cols[0] == "l"                  ? EntryKind::Symlink
                                              : EntryKind::HardLink;
        // Only a hard link passes its target; the column holds "-" for other kinds.
        const std::string link = kind == EntryKind::HardLink ? cols[7].toStdString() : std::string();
        // Names are added in archive order, so a rule that depends on order, such as a parent
        // before its children, is checked too.
        EXPECT_EQ(entries.Add(name.toStdString(), kind, link), EntryProblem::None) << line.toStdString();
    }
}

TEST(FolderSource, OneTreeGivesOneArchiveInAnyLocale)
{
    Tree tree;
    tree.Dir("");
    tree.Dir("z");
    tree.File("z/\xc3\xa9t\xc3\xa9", "summer\n");
    tree.File("a", "a\n");
    tree.File("\xff", "not text\n");
    const Archived first = ArchiveOf(tree.Root());
    // Copied because the string setlocale returns may be overwritten by the next call.
    const QByteArray before = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const Archived second = ArchiveOf(tree.Root());
    std::setlocale(LC_ALL, before.constData());
    EXPECT_EQ(first.bytes, second.bytes);
    // A tar archive is a whole number of 512-byte blocks.
    EXPECT_EQ(first.bytes.size() % 512, 0);
    EXPECT_TRUE(first.bytes.endsWith(QByteArray(1024, '\0'))) << "it ends with its two zero blocks";
    // "z/été" is written here in UTF-8 and stays text; only "\xff" needs binary storage.
    EXPECT_EQ(first.bytes.count("hdrcharset=BINARY"), 1) << "only the name that is not UTF-8 is stored as bytes";
}

// Trees a walk must not stumble on: deep, and with paths longer than any
// path the system takes in one call.
TEST(FolderSource, DeepTreesAndPathsLongerThanPathMaxAreArchivedWhole)
{
    struct Case {
        const char* why;
        int depth;
        int nameLength;
    };
    // 30 names of 200 bytes make a path of about 6030 bytes, longer than Linux's PATH_MAX of 4096.
    const Case cases[] = {
        {"200 levels", 200, 1},
        {"paths past PATH_MAX", 30, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tree tree;
        tree.Dir("");
        const QByteArray part(c.nameLength, 'd');
        // The tree is built through descriptors with mkdirat and openat because no single path
        // could name its deepest folders.
        const int root = ::open(tree.Root().constData(), O_RDONLY | O_DIRECTORY);
        int fd = root;
        for (int i = 0; i < c.depth; ++i) {
            ASSERT_EQ(::mkdirat(fd, part.constData(), 0755), 0);
            const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
            // The root's descriptor is kept for the final close; each deeper one is closed once
            // its child is open.
            if (fd != root)
                ::close(fd);
            fd = next;
        }
        const int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(leaf, "deep\n", 5), 5);
        ::close(leaf);
        ::close(fd);
        ::close(root);

        const Archived archived = ArchiveOf(tree.Root());
        // The root, one entry per level, and the leaf: 202 entries for the 200-level case.
        EXPECT_EQ(archived.report.entries, c.depth + 2);
        const QStringList listed = TarfileListing(archived.bytes);
        ASSERT_EQ(listed.size(), c.depth + 2);
        QByteArray deepest = ".";
        for (int i = 0; i < c.depth; ++i)
            deepest += "/" + part;
        // The leaf is last because the tree is a single chain walked depth first; the full path
        // checks that long names are not cut.
        EXPECT_EQ(listed.last().section(' ', 1, 1), QString::fromLatin1(deepest + "/leaf"));
        // The tenth field of a listed line is the content digest.
        EXPECT_EQ(listed.last().section(' ', 9, 9), Digest("deep\n"));
    }
}

// A file that changes while its bytes are read still gives an entry of
// the size its header promised, is counted as changed, and is what the
// removal leaves.
TEST(FolderSource, AFileChangedWhileReadKeepsTheArchiveValidAndStays)
{
    struct Case {
        const char* why;
        // Capture-free lambdas, so they convert to this plain function pointer.
        void (*change)(const QByteArray& path);
        QByteArray archived;  // what the entry holds
    };
    const QByteArray original = "0123456789\n";
    const Case cases[] = {
        {"cut short", [](const QByteArray& path) { ASSERT_EQ(::truncate(path.constData(), 4), 0); },
         QByteArray("0123") + QByteArray(7, '\0')},
        {"appended to",
         [](const QByteArray& path) {
             const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         },
         original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Tree tree;
        tree.Dir("");
        tree.File("changing", original);
        tree.File("steady", "steady\n");
        Folder parent;
        FileError error;
        ASSERT_TRUE(parent.Open(Split(tree.Root()).folder, error));
        FolderSource source;
        ASSERT_TRUE(source.Open(parent, "root", error));
        // The hook runs for each file after its header is written and before its data is read, so
        // the header has already promised 11 bytes.
        source.beforeDataForTest = [&](const QByteArray& relative) {
            if (relative == "changing")
                c.change(tree.At(relative));
        };
        const Archived archived = ArchiveFrom(source);
        // Cut to 4 bytes, the entry still holds 11: "0123" and seven zeros; appended to, it holds
        // only the original 11.
        EXPECT_EQ(archived.report.changed, 1);
        const QStringList listed = TarfileListing(archived.bytes);
        ASSERT_EQ(listed.size(), 3);
        // Fields 8 and 9 are the size and the digest of the content read back.
        EXPECT_EQ(listed[1].section(' ', 8, 9), QStringLiteral("11 %1").arg(Digest(c.archived)));

        FolderRemoval removal;
        ASSERT_TRUE(source.Remove(removal, error)) << error.reason.toStdString();
        // The changed file stays, and so does the folder holding it, since a folder that is not
        // empty cannot be removed.
        EXPECT_EQ(removal.left, 2) << "the changed file and the folder holding it";
        EXPECT_TRUE(QFile::exists(QFile::decodeName(tree.At("changing"))));
        EXPECT_FALSE(QFile::exists(QFile::decodeName(tree.At("steady"))));
    }
}

// A folder where another file system is mounted is named, not entered,
// and stays, with the folders holding it.
TEST(FolderSource, AMountPointIsNamedAndNotEntered)
{
    Tree tree;
    tree.Dir("");
    tree.Dir("a");
    tree.Dir("a/mnt");
    tree.File("a/file", "file\n");
    // Mounting needs privileges; without them the test is skipped.
    if (::mount("none", tree.At("a/mnt").constData(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "no file system can be mounted here";
    struct Unmount {
        QByteArray path;
        // Declared after the Tree, so it is destroyed first and the file system is unmounted
        // before rm -rf runs over the folder.
        ~Unmount() { ::umount(path.constData()); }
    } unmount{tree.At("a/mnt")};
    // Written after the mount, so this file lives on the mounted file system.
    tree.File("a/mnt/inside", "another file system\n");

    Folder parent;
    FileError error;
    ASSERT_TRUE(parent.Open(Split(tree.Root()).folder, error));
    FolderSource source;
    ASSERT_TRUE(source.Open(parent, "root", error));
    const Archived archived = ArchiveFrom(source);
    EXPECT_EQ(archived.report.mountPoints, std::vector<QByteArray>{"a/mnt"});
    const QStringList listed = TarfileListing(archived.bytes);
    // The root, "a" and "a/file"; the mount point has no entry at all.
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[2].section(' ', 0, 1), QStringLiteral("f ./a/file"));

    FolderRemoval removal;
    ASSERT_TRUE(source.Remove(removal, error)) << error.reason.toStdString();
    // The root and "a" stay because the mount point inside them does.
    EXPECT_EQ(removal.left, 2) << "the folders that hold the mount point";
    EXPECT_FALSE(QFile::exists(QFile::decodeName(tree.At("a/file"))));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(tree.At("a/mnt/inside"))));
}

// A 4 GiB file of holes and a few bytes: the archive holds the map and the
// bytes, not the holes.
TEST(FolderSource, AFourGibibyteSparseFileTakesOnlyItsData)
{
    Tree tree;
    tree.Dir("");
    const int fd = ::open(tree.At("disk.img").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 4 GiB; two small writes at its ends leave everything between them a hole.
    constexpr std::int64_t size = std::int64_t{4} << 30;
    ASSERT_EQ(::pwrite(fd, "boot", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
    ::close(fd);
    const Archived archived = ArchiveOf(tree.Root());
    // The archive holds the map and a few blocks of data, not the 4 GiB.
    EXPECT_LT(archived.bytes.size(), 64 * 1024);
    // The pax record carries the real size, 4<<30 = 4294967296, which the restored file must get
    // back.
    EXPECT_TRUE(archived.bytes.contains("GNU.sparse.realsize=4294967296\n"));
    EXPECT_TRUE(archived.bytes.contains("boot") && archived.bytes.contains("end"));
}

std::int64_t ResidentKib()
{
    // VmRSS is the resident set in KiB; 0 comes back if the line is not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// 100,000 empty files: what the walk keeps grows by their records, and a
// coarse look at the resident memory shows nothing held per file beyond.
TEST(FolderSource, AHundredThousandFilesTakeLittleMemory)
{
#ifdef COFFRIX_TSAN
    GTEST_SKIP() << "ThreadSanitizer's shadow of every byte touched is resident memory too";
#endif
    Tree tree;
    tree.Dir("");
    // Ten folders of 10,000 empty files each, made through descriptors.
    const int root = ::open(tree.Root().constData(), O_RDONLY | O_DIRECTORY);
    for (int d = 0; d < 10; ++d) {
        const QByteArray dir = "d" + QByteArray::number(d);
        ASSERT_EQ(::mkdirat(root, dir.constData(), 0755), 0);
        const int fd = ::openat(root, dir.constData(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < 10'000; ++i) {
            const int f = ::openat(fd, ("file-" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(f, 0);
            ::close(f);
        }
        ::close(fd);
    }
    ::close(root);

    Folder parent;
    FileError error;
    ASSERT_TRUE(parent.Open(Split(tree.Root()).folder, error));
    FolderSource source;
    ASSERT_TRUE(source.Open(parent, "root", error));
    // Measured after opening the source, so only the walk's own growth is counted.
    const std::int64_t before = ResidentKib();
    std::int64_t most = before;
    std::int64_t length = 0;
    ASSERT_TRUE(source.Write(
        [&](std::span<const std::uint8_t> bytes) {
            length += static_cast<std::int64_t>(bytes.size());
            return true;
        },
        error, [&](std::int64_t, std::int64_t files) {
            // Resident memory is sampled once every 1000 files, which catches growth without
            // reading /proc for each file.
            if (files % 1000 == 0)
                most = std::max(most, ResidentKib());
        }));
    EXPECT_EQ(source.Report().files, 100'000);
    // Each empty file still costs its header and a pax header, each at least 512 bytes.
    EXPECT_GT(length, 100'000 * 1024) << "each file has a header and a pax header";
    // The records (about 90 bytes each), the largest folder's sorted names
    // and libarchive's header: some 20 MiB at most. A sanitizer's own
    // bookkeeping would swamp it.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
    constexpr bool sanitized = __has_feature(address_sanitizer);
#else
    constexpr bool sanitized = false;
#endif
    if (!sanitized) {
        // The bound is on growth over the starting value, with some room above the 20 MiB
        // estimate.
        EXPECT_LT(most - before, 24 * 1024) << "resident memory grew by " << (most - before) << " KiB";
    }
}

}  // namespace
}  // namespace coffrix
