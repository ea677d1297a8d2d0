// The walk of a folder's tree, the pax archive written from it and the
// removal of what was archived (FolderSource.h).
#include "jobs/internal/FolderSource.h"

#include "jobs/WipedBytes.h"
#include "jobs/internal/ArchiveNames.h"
#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderKinds.h"

#include <QFile>

#include <acl/libacl.h>
#include <archive.h>
#include <archive_entry.h>
#include <sys/acl.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace coffrix {
namespace {

// How far a name's pax records may take it past one header block: a
// path or link record each, rounded up.
std::int64_t Blocks(std::int64_t bytes)
{
    // Rounds a byte count up to a whole number of 512-byte tar blocks: 1 gives 512, 512 stays 512,
    // 513 gives 1024, and 0 stays 0.
    return (bytes + 511) / 512 * 512;
}

QByteArray Shown(const QByteArray& folderPath, const std::string& relative)
{
    // The path shown in an error: the folder's path, a slash, then the relative path. For the
    // folder itself the relative path is empty, so "/home/x/docs" becomes "/home/x/docs/".
    return folderPath + "/" + QByteArray(relative.data(), static_cast<qsizetype>(relative.size()));
}

// The names in the folder `fd`, in byte order; false with errno set.
bool ListNames(FileFaults* faults, int fd, std::vector<std::string>& names)
{
    names.clear();
    // fdopendir takes over the descriptor it is given and closedir closes it. Listing through a
    // duplicate leaves the caller's `fd` open and usable.
    const int copy = FileCall(faults, [&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    if (copy < 0)
        return false;
    DIR* dir = nullptr;
    if (FileCall(faults, [&] {
            dir = ::fdopendir(copy);
            return dir ? 0 : -1;
        }) != 0) {
        // close may change errno, so the fdopendir failure's errno is kept across it.
        const int err = errno;
        ::close(copy);
        errno = err;
        return false;
    }
    ::rewinddir(dir);
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure. Only a nonzero errno, cleared
        // before each call, tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        // The folder's own and parent's entries are never part of the tree.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // A listing that failed part way returns false; `names` keeps what was read by then and must
    // not be used.
    if (err != 0) {
        errno = err;
        return false;
    }
    // std::string compares as unsigned bytes, so "B" (0x42) sorts before "a" (0x61), and the
    // walk's order does not depend on the locale.
    std::sort(names.begin(), names.end());
    return true;
}

// One directory on the way down: its descriptor, its names and the next
// one to visit.
struct Level {
    // The directory's own descriptor; every name in `names` is opened or looked at relative to it.
    Fd fd;
    std::string name;  // as the archive names it: "./", "./a/b/"
    // The directory's entries, sorted, taken once when the directory is entered; entries added
    // later are not seen.
    std::vector<std::string> names;
    // Index of the next name in `names`; the level is finished once it equals names.size().
    std::size_t next = 0;
    // The folder itself is depth 0, its entries depth 1, and so on.
    std::uint32_t depth = 0;
    // Index into records_ of this directory's own record. Survey leaves it 0; WriteTree marks the
    // record holdsUnarchived when something beneath stays.
    std::size_t record = 0;  // its own in the removal's records
};

// True for FIFOs, sockets and character or block devices: anything neither folder, regular file
// nor link.
bool IsSpecial(mode_t mode)
{
    return !S_ISDIR(mode) && !S_ISREG(mode) && !S_ISLNK(mode);
}

// Whether this user may read the file `name` in the folder `fd`, or list
// and enter it if it is a folder, as the system checks it for the
// effective ids, opening nothing: 1 or 0; -1 with errno set when the
// system cannot say.
int MayRead(FileFaults* faults, int fd, const char* name, bool directory)
{
    const JobFaults* seams = faults ? &faults->Seams() : nullptr;
    // A test seam names an unreadable entry. With unreadableUnseen set, the survey is not told,
    // while OpenEntry still refuses the name, so the writing meets an entry it was not asked to
    // leave out.
    if (seams && seams->unreadableName && !seams->unreadableUnseen && std::strcmp(name, seams->unreadableName) == 0)
        return 0;
    // AT_EACCESS makes the check use the effective ids rather than the real ones. A folder also
    // needs execute permission to be entered.
    if (FileCall(faults, [&] { return ::faccessat(fd, name, directory ? R_OK | X_OK : R_OK, AT_EACCESS); }) == 0)
        return 1;
    // Only a refusal counts as unreadable. Any other errno (ENOENT when the entry vanished, for
    // one) gives -1 for the caller to judge.
    return errno == EACCES ? 0 : -1;
}

// Opens the entry `name` in the folder `fd` to read it, without following
// a link; a test's unreadable name is refused as the system would.
int OpenEntry(FileFaults* faults, int fd, const char* name, bool directory)
{
    const JobFaults* seams = faults ? &faults->Seams() : nullptr;
    if (seams && seams->unreadableName && std::strcmp(name, seams->unreadableName) == 0) {
        errno = EACCES;
        return -1;
    }
    return FileCall(faults, [&] {
        // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps a FIFO swapped in since the
        // look from blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling
        // one.
        return ::openat(fd, name,
                        directory ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                  : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
}

// The user and group names of the ids met, each looked up once.
class Owners {
public:
    // Looked up with getpwuid_r; an id with no account gets an empty name.
    const std::string& User(uid_t uid) { return Name<passwd>(users_, uid, ::getpwuid_r, &passwd::pw_name); }
    const std::string& Group(gid_t gid) { return Name<group>(groups_, gid, ::getgrgid_r, &group::gr_name); }

private:
    // `lookup` is getpwuid_r or getgrgid_r; `name` the field it fills.
    template <class Record, class Id>
    static const std::string& Name(std::unordered_map<Id, std::string>& names, Id id,
                                   int (*lookup)(Id, Record*, char*, std::size_t, Record**), char* Record::*name)
    {
        // The empty slot is inserted before the lookup. A failed lookup is remembered as an empty
        // name and never retried.
        const auto [at, added] = names.try_emplace(id);
        if (added) {
            Record entry{};
            Record* found = nullptr;
            // One fixed buffer per lookup. When a record does not fit, the lookup fails and the
            // name stays empty, like an unknown id.
            std::vector<char> buffer(16384);
            if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
                at->second = found->*name;
        }
        // References into an unordered_map survive later insertions, so the name returned stays
        // valid while the Owners object lives.
        return at->second;
    }

    std::unordered_map<uid_t, std::string> users_;
    std::unordered_map<gid_t, std::string> groups_;
};

struct EntryDeleter {
    // Lets an archive_entry be held in a unique_ptr and freed on every return path of WriteTree.
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

}  // namespace

FolderSource::FolderSource() = default;

FolderSource::~FolderSource()
{
    // fd_ is -1 until Open succeeds, so a source never opened closes nothing.
    if (fd_ >= 0)
        ::close(fd_);
}

bool FolderSource::Open(const Folder& parent, const QByteArray& name, FileError& error)
{
    // parent_, name_ and path_ are set even when the open fails, so the error can name the path.
    parent_ = &parent;
    name_ = name;
    path_ = parent.PathOf(name);
    faults_ = parent.Faults();
    const auto notAFolder = [&](const char* why) {
        error = {JobStatus::NotAFile, path_, QString::fromLatin1(why)};
        return false;
    };
    struct stat st {};
    // A look without following links comes first: a link to a folder is refused here, never
    // opened.
    if (FileCall(faults_, [&] { return ::fstatat(parent.Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        return notAFolder("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return notAFolder("it is not a folder");
    // The name may have been replaced since the look. O_NOFOLLOW with O_DIRECTORY then fails with
    // ELOOP for a link and ENOTDIR for a non-folder, both reported as NotAFile.
    fd_ = FileCall(faults_, [&] {
        return ::openat(parent.Fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd_ < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return notAFolder("it is a symbolic link");
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    // The identity is taken from the opened descriptor rather than the earlier look, so it
    // describes the folder actually held.
    if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0) {
        error = ErrnoError(JobStatus::ReadFailed, path_, errno);
        return false;
    }
    // Its device is what both walks compare each entry's st_dev with to stay on one file system.
    identity_ = FileIdentity::Of(st);
    return true;
}

bool FolderSource::Survey(FolderSurvey& survey, FileError& error)
{
    // Every count starts from zero, whatever the caller passed in.
    survey = {};
    std::vector<Level> levels;
    const auto fail = [&](const std::string& relative) {
        error = ErrnoError(JobStatus::ReadFailed, Shown(path_, relative), errno);
        return false;
    };
    // The root level gets its own duplicate, so the walk's levels never touch fd_.
    const int root = FileCall(faults_, [&] { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); });
    if (root < 0)
        return fail({});
    // The record index is left at 0; Survey records nothing.
    levels.push_back({Fd(root), "./", {}, 0, 0});
    if (!ListNames(faults_, root, levels.back().names))
        return fail({});
    // The folder itself is always one of the archive's entries.
    survey.entries = 1;
    // Two blocks for the folder's header and pax header, plus 1024 bytes for the two zero blocks
    // that end a tar archive.
    survey.estimate = 2 * 512 + 1024;
    while (!levels.empty()) {
        Level& level = levels.back();
        // A finished directory is dropped, and the walk resumes with its parent's next name.
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        // `name` refers into level.names. It stays valid because only the last level is ever
        // popped, and push_back happens only after its last use.
        const std::string& name = level.names[level.next++];
        // Drops the leading "./": in level "./a/b/", the entry "c" becomes "a/b/c".
        const std::string relative = level.name.substr(2) + name;
        struct stat st {};
        if (FileCall(faults_, [&] { return ::fstatat(level.fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            // An entry removed since the listing is simply not counted.
            if (errno == ENOENT)
                continue;
            return fail(relative);
        }
        // Special files and mount points are neither counted nor listed as unreadable; the writing
        // reports them.
        if (IsSpecial(st.st_mode) || st.st_dev != identity_.device)
            continue;
        // A link is archived from its target text alone, without being opened, so it always counts
        // as readable.
        const int readable = S_ISLNK(st.st_mode) ? 1 : MayRead(faults_, level.fd.fd, name.c_str(), S_ISDIR(st.st_mode));
        // An entry that vanished between the look and the check (ENOENT) is skipped. It is not
        // listed as unreadable.
        if (readable < 0 && errno != ENOENT)
            return fail(relative);
        if (readable == 0)
            survey.unreadable.emplace_back(relative.data(), static_cast<qsizetype>(relative.size()));
        if (readable <= 0)
            continue;
        // For a 100-byte relative path: Blocks(164) is 512, doubled to 1024, plus the two 512-byte
        // headers, so 2048 bytes.
        ++survey.entries;
        // A header and a pax header, each with room for a long name.
        survey.estimate += 2 * 512 + 2 * Blocks(static_cast<std::int64_t>(relative.size()) + 64);
        if (S_ISREG(st.st_mode)) {
            ++survey.files;
            // Only allocated bytes are counted. A 1,000,000-byte file with 8 blocks stores 4096,
            // rounded to 4096, plus 512 for its sparse map, since 4096 < 1,000,000.
            const std::int64_t stored = std::min<std::int64_t>(st.st_size, std::int64_t{st.st_blocks} * 512);
            survey.estimate += Blocks(stored) + (stored < st.st_size ? 512 : 0);
        } else if (S_ISDIR(st.st_mode)) {
            // The directory is opened only to list it. A name swapped for a link or non-folder
            // since the look (ELOOP, ENOTDIR) or gone (ENOENT) is skipped.
            const int child = FileCall(faults_, [&] {
                return ::openat(level.fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            });
            if (child < 0) {
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                    continue;
                return fail(relative);
            }
            // The child's archive name extends its parent's: "./a/" and "b" give "./a/b/".
            Level next{Fd(child), level.name + name + "/", {}, 0, level.depth + 1};
            if (!ListNames(faults_, child, next.names))
                return fail(relative);
            levels.push_back(std::move(next));
        }
    }
    return true;
}

void FolderSource::LeaveOut(const std::vector<QByteArray>& entries)
{
    // A second call replaces the earlier set rather than adding to it.
    leaveOut_.clear();
    for (const QByteArray& entry : entries)
        leaveOut_.emplace(entry.constData(), static_cast<std::size_t>(entry.size()));
}

void FolderSource::Remember(std::uint32_t depth, std::uint8_t kind, const std::string& name, const struct stat& st,
                            bool changed)
{
    // Each record keeps an offset and length into names_ rather than its own string. Names "a"
    // then "bb" make names_ "abb" with offsets 0 and 1. The folder's empty name is offset 0,
    // length 0.
    Record record;
    record.depth = depth;
    record.kind = kind;
    record.changed = changed;
    record.nameAt = static_cast<std::uint32_t>(names_.size());
    record.nameLength = static_cast<std::uint32_t>(name.size());
    record.identity = FileIdentity::Of(st);
    names_ += name;
    records_.push_back(record);
}

bool FolderSource::Write(const Sink& sink, FileError& error, const EntryDone& entryDone)
{
    const Utf8Names utf8;
    // Frees the writer on every return path. Closing it first is done explicitly below, so only
    // the success path writes the end marker.
    struct Closer {
        archive* a;
        ~Closer() { archive_write_free(a); }
    } writer{archive_write_new()};
    archive* a = writer.a;
    if (!a) {
        error = {JobStatus::OutOfResources, path_, QStringLiteral("there is not enough memory")};
        return false;
    }
    // The callback reaches the sink only through sink_, which is set just for the length of this
    // call.
    sink_ = &sink;
    sinkStopped_ = false;
    const auto callback = [](archive*, void* self, const void* bytes, size_t length) -> la_ssize_t {
        auto* source = static_cast<FolderSource*>(self);
        // Once the sink has stopped, or the writing failed, what libarchive
        // still writes (the entry's padding and end marker, as it closes) goes
        // nowhere. It is taken, not refused: a writer that fails mid-entry
        // keeps that entry's state.
        if (!source->sink_ || source->sinkStopped_)
            return static_cast<la_ssize_t>(length);
        // Counts only bytes handed to the sink, so after a stop report_.archived is what the sink
        // was given.
        source->report_.archived += static_cast<std::int64_t>(length);
        if (!(*source->sink_)({static_cast<const std::uint8_t*>(bytes), length}))
            source->sinkStopped_ = true;
        return static_cast<la_ssize_t>(length);
    };
    // No blocking and no padding after the two zero blocks: the archive
    // ends where its end marker does.
    if (archive_write_set_format_pax(a) != ARCHIVE_OK
        || archive_write_set_format_option(a, "pax", "xattrheader", "SCHILY") != ARCHIVE_OK
        || archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK
        || archive_write_open2(a, this, nullptr, callback, nullptr, nullptr) != ARCHIVE_OK) {
        // A format, option or open refusal is reported with libarchive's own message.
        error = {JobStatus::InternalError, path_, QString::fromLocal8Bit(archive_error_string(a))};
        return false;
    }
    // WriteTree, then close, which writes the end marker. Even when both succeed, a sink that
    // stopped during the close makes the result false.
    const bool written = WriteTree(a, error, entryDone) && archive_write_close(a) == ARCHIVE_OK && !sinkStopped_;
    sink_ = nullptr;
    if (written)
        return true;
    // WriteTree sets its own error for a read failure. Only when nothing set one does libarchive's
    // message stand.
    if (!sinkStopped_ && error.reason.isEmpty())
        error = {JobStatus::InternalError, path_, QString::fromLocal8Bit(archive_error_string(a))};
    // A stop asked for by the sink is not an error: `error` is cleared, as the header promises.
    if (sinkStopped_)
        error = {};
    return false;
}

bool FolderSource::WriteTree(archive* a, FileError& error, const EntryDone& entryDone)
{
    Owners owners;
    // One buffer of kReadSize bytes carries every regular file's data.
    Bytes buffer(kReadSize);
    std::vector<std::uint8_t> zero;  // holes and what a file cut short lacks
    std::vector<Level> levels;
    // One more byte than readlinkat may fill, so the target can always be terminated.
    std::vector<char> linkText(PATH_MAX + 1);

    const auto failed = [&](const std::string& relative) {
        error = ErrnoError(JobStatus::ReadFailed, Shown(path_, relative), errno);
        return false;
    };
    // After the sink has stopped, a libarchive failure is a result of the stop and sets no error.
    const auto libarchiveFailed = [&] {
        if (!sinkStopped_)
            error = {JobStatus::InternalError, path_, QString::fromLocal8Bit(archive_error_string(a))};
        return false;
    };
    // Whether libarchive took what it was given and the sink goes on.
    const auto took = [&](bool ok) { return (ok || libarchiveFailed()) && !sinkStopped_; };
    // Mode, owner and time from `st`; extended attributes and ACLs from
    // the open `fd`, when there is one.
    const auto describe = [&](archive_entry* entry, const std::string& name, const struct stat& st, int fd,
                              const std::string& relative) {
        // The folder is named "./", every other entry "./" plus its relative path.
        archive_entry_copy_pathname(entry, name.c_str());
        archive_entry_set_mode(entry, st.st_mode);
        archive_entry_set_uid(entry, st.st_uid);
        archive_entry_set_gid(entry, st.st_gid);
        // Names come through Owners, so each id is looked up once per write; an unknown id gives
        // an empty name.
        archive_entry_copy_uname(entry, owners.User(st.st_uid).c_str());
        archive_entry_copy_gname(entry, owners.Group(st.st_gid).c_str());
        // The modification time is stored to the nanosecond.
        archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        // Links and later names of hard-linked files are described without a descriptor: no
        // attributes, no ACLs.
        if (fd < 0)
            return true;
        // Extended attributes, in byte order of their names; the ACLs'
        // own go as ACLs.
        ssize_t length = FileCall(faults_, [&] { return ::flistxattr(fd, nullptr, 0); });
        // flistxattr with a null buffer returns only the length the list needs.
        std::vector<char> list;
        if (length > 0) {
            // Slack of 256 bytes for attributes added between the two calls. A list that grew more
            // fails with ERANGE and fails the entry.
            list.resize(static_cast<std::size_t>(length) + 256);
            length = FileCall(faults_, [&] { return ::flistxattr(fd, list.data(), list.size()); });
        }
        // ENOTSUP means the file system keeps no extended attributes; the entry simply gets none.
        if (length < 0) {
            if (errno != ENOTSUP && errno != ENODATA)
                return failed(relative);
            length = 0;
        }
        std::vector<std::string> attributes;
        // The list is names each ended by a NUL: "user.a\0user.b\0" gives "user.a" then "user.b".
        for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
            std::string attribute(list.data() + at);
            at += attribute.size() + 1;
            // The ACL attributes are skipped here because the ACLs are stored as pax ACL records
            // below.
            if (attribute != "system.posix_acl_access" && attribute != "system.posix_acl_default")
                attributes.push_back(std::move(attribute));
        }
        // Sorted so the same attributes always come out in the same order.
        std::sort(attributes.begin(), attributes.end());
        std::vector<char> value;
        for (const std::string& attribute : attributes) {
            // The first call asks only for the size; the second reads into a buffer one byte
            // larger.
            ssize_t size = FileCall(faults_, [&] { return ::fgetxattr(fd, attribute.c_str(), nullptr, 0); });
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size) + 1);
                size = FileCall(faults_, [&] { return ::fgetxattr(fd, attribute.c_str(), value.data(), value.size()); });
            }
            if (size < 0) {
                // ENODATA: the attribute was removed between listing and reading, so it is left
                // out.
                if (errno == ENODATA)
                    continue;
                return failed(relative);
            }
            // Only `size` bytes are stored; the extra byte of the buffer is never part of the
            // value.
            archive_entry_xattr_add_entry(entry, attribute.c_str(), value.data(), static_cast<std::size_t>(size));
        }
        // ACLs only where they say more than the mode.
        const auto addAcl = [&](acl_t acl, int type) {
            // A null ACL adds nothing; the default-ACL branch passes null when the ACL is empty.
            if (!acl)
                return true;
            char* text = ::acl_to_text(acl, nullptr);
            ::acl_free(acl);
            if (!text)
                return failed(relative);
            // The ACL goes over as text, parsed by libarchive into the entry's ACL of type `type`.
            const int added = archive_entry_acl_from_text(entry, text, type);
            ::acl_free(text);
            if (added != ARCHIVE_OK) {
                error = {JobStatus::ReadFailed, Shown(path_, relative), QStringLiteral("its ACL cannot be read")};
                return false;
            }
            return true;
        };
        // acl_extended_fd returns 1 only when the access ACL has entries beyond the three the mode
        // already gives.
        if (FileCall(faults_, [&] { return ::acl_extended_fd(fd); }) == 1) {
            acl_t acl = nullptr;
            if (FileCall(faults_, [&] {
                    acl = ::acl_get_fd(fd);
                    return acl ? 0 : -1;
                }) != 0)
                return failed(relative);
            if (!addAcl(acl, ARCHIVE_ENTRY_ACL_TYPE_ACCESS))
                return false;
        }
        // Only folders have a default ACL, read through the path ProcPath gives for the open
        // descriptor.
        if (S_ISDIR(st.st_mode)) {
            acl_t acl = nullptr;
            if (FileCall(faults_, [&] {
                    acl = ::acl_get_file(ProcPath(fd).constData(), ACL_TYPE_DEFAULT);
                    return acl ? 0 : -1;
                }) != 0) {
                // ENOTSUP means the file system has no ACLs; anything else fails the entry.
                if (errno != ENOTSUP)
                    return failed(relative);
            } else {
                acl_entry_t first;
                // A default ACL with no entries is freed and stored as none.
                if (::acl_get_entry(acl, ACL_FIRST_ENTRY, &first) != 1) {
                    ::acl_free(acl);
                    acl = nullptr;
                }
                if (!addAcl(acl, ARCHIVE_ENTRY_ACL_TYPE_DEFAULT))
                    return false;
            }
        }
        return true;
    };
    // A warning is a name that is not UTF-8, stored as bytes.
    const auto header = [&](archive_entry* entry) {
        // ARCHIVE_WARN is accepted: it still means the header was written.
        const int written = archive_write_header(a, entry);
        return took(written == ARCHIVE_OK || written == ARCHIVE_WARN);
    };
    // After an entry is in the archive: the finish, the caller's count, the
    // test's hook.
    const auto done = [&](const std::string& relative) {
        // Finishing the entry pads its data to a whole block before any count moves.
        if (!took(archive_write_finish_entry(a) == ARCHIVE_OK))
            return false;
        // report_.entries counts the folder itself too, so it ends equal to Records().
        ++report_.entries;
        if (entryDone)
            entryDone(report_.archived, report_.files);
        if (afterEntryForTest)
            afterEntryForTest(QByteArray(relative.data(), static_cast<qsizetype>(relative.size())));
        return true;
    };
    // The bytes of the regular file `fd` as its header promised them: up
    // to the end of its last region, the holes between `regions` given as
    // zeros (libarchive leaves them out). A region that ends early is
    // padded with zeros and the file counts as changed; one that grew is
    // found by its size afterwards.
    const auto writeData = [&](int fd, const std::vector<std::pair<std::int64_t, std::int64_t>>& regions,
                               const std::string& relative, bool& changed) {
        // archive_write_data returns the count taken, or a negative value on failure.
        const auto put = [&](const std::uint8_t* bytes, std::size_t count) {
            return took(archive_write_data(a, bytes, count) >= 0);
        };
        const auto zeros = [&](std::int64_t count) {
            // The zero buffer is allocated only the first time a hole or a short file needs it.
            if (zero.empty())
                zero.resize(kReadSize);
            while (count > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t(zero.size())));
                if (!put(zero.data(), n))
                    return false;
                count -= static_cast<std::int64_t>(n);
            }
            return true;
        };
        // `at` is the file offset written up to. Regions (4096,4096) and (16384,100) write 4096
        // zeros, 4096 bytes of data, 8192 zeros, then 100 bytes of data.
        std::int64_t at = 0;
        for (const auto& [offset, length] : regions) {
            if (offset > at && !zeros(offset - at))
                return false;
            at = offset;
            const std::int64_t end = offset + length;
            while (at < end) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, std::int64_t(buffer.size())));
                // PreadUpTo returns fewer bytes than asked only at the end of the file. It sets
                // `error` itself on failure.
                const std::int64_t got = PreadUpTo(faults_, fd, Shown(path_, relative), at, {buffer.data(), want}, error);
                if (got < 0)
                    return false;
                if (got > 0 && !put(buffer.data(), static_cast<std::size_t>(got)))
                    return false;
                at += got;
                // Fewer bytes than asked means the file shrank after its size was read. The rest
                // of the region is zeros, so the data still matches the header's size.
                if (static_cast<std::size_t>(got) < want) {
                    changed = true;
                    return zeros(end - at);
                }
            }
        }
        return true;
    };

    // The folder itself.
    {
        // The folder is looked at again rather than reusing Open's result, so its stored mode,
        // owner and time are current.
        struct stat st {};
        if (FileCall(faults_, [&] { return ::fstat(fd_, &st); }) != 0)
            return failed({});
        const int root = FileCall(faults_, [&] { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); });
        if (root < 0)
            return failed({});
        // The root level's record index 0 matches the Remember just below, which makes the folder
        // records_[0].
        levels.push_back({Fd(root), "./", {}, 0, 0});
        if (!ListNames(faults_, root, levels.back().names))
            return failed({});
        const Entry entry(archive_entry_new());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        // The folder's descriptor is passed so its attributes and both ACLs are stored.
        if (!describe(entry.get(), "./", st, root, {}) || !header(entry.get()))
            return false;
        Remember(0, kDirectory, {}, st, false);
        if (!done({}))
            return false;
    }

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::string& name = level.names[level.next++];
        const std::string relative = level.name.substr(2) + name;
        // Entries of the folder itself are depth 1, one deeper than their directory.
        const std::uint32_t depth = level.depth + 1;
        struct stat st {};
        if (FileCall(faults_, [&] { return ::fstatat(level.fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            if (errno == ENOENT)
                continue;  // gone since the folder was listed
            return failed(relative);
        }
        // The relative path as a QByteArray, for the report lists and the test hook.
        const QByteArray shownRelative(relative.data(), static_cast<qsizetype>(relative.size()));
        // What is not archived stays, and with it the folder that holds it.
        const auto leave = [&](std::vector<QByteArray>& told) {
            told.push_back(shownRelative);
            records_[level.record].holdsUnarchived = true;
        };
        // The leave-out list is checked first: an unreadable entry is never opened, whatever its
        // type.
        if (leaveOut_.contains(relative)) {
            leave(report_.leftOut);
            continue;
        }
        if (IsSpecial(st.st_mode)) {
            leave(report_.skipped);
            continue;
        }
        // A mount point is not entered, and its parent stays since it still holds it.
        if (st.st_dev != identity_.device) {
            leave(report_.mountPoints);
            continue;
        }
        const Entry entry(archive_entry_new());
        if (S_ISLNK(st.st_mode)) {
            const ssize_t length = FileCall(faults_, [&] {
                return ::readlinkat(level.fd.fd, name.c_str(), linkText.data(), linkText.size() - 1);
            });
            if (length < 0) {
                // EINVAL: the name is no longer a link, so it changed since the look and is
                // skipped.
                if (errno == ENOENT || errno == EINVAL)
                    continue;
                return failed(relative);
            }
            linkText[static_cast<std::size_t>(length)] = '\0';
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_copy_symlink(entry.get(), linkText.data());
            if (!describe(entry.get(), "./" + relative, st, -1, relative) || !header(entry.get()))
                return false;
            Remember(depth, kSymlink, name, st, false);
            if (!done(relative))
                return false;
            continue;
        }
        const bool directory = S_ISDIR(st.st_mode);
        // The name may have been replaced since the look. OpenEntry's O_NOFOLLOW refuses a link,
        // and the check below catches anything else.
        Fd fd(OpenEntry(faults_, level.fd.fd, name.c_str(), directory));
        if (fd.fd < 0) {
            // Replaced by something else since the look: it is not what was
            // listed, and stays out of the archive and in place.
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                continue;
            return failed(relative);
        }
        struct stat opened {};
        if (FileCall(faults_, [&] { return ::fstat(fd.fd, &opened); }) != 0)
            return failed(relative);
        // A different inode, device or type means another object now holds the name. It is
        // skipped, neither archived nor reported.
        if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev || (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT))
            continue;
        if (directory) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            // records_.size() is the index Remember is about to give this directory, so the level
            // knows its own record.
            Level next{std::move(fd), level.name + name + "/", {}, 0, depth, records_.size()};
            // The listing comes before the header, so a folder that cannot be listed fails the
            // writing before any of its entry is written.
            if (!ListNames(faults_, next.fd.fd, next.names))
                return failed(relative);
            if (!describe(entry.get(), next.name, opened, next.fd.fd, relative) || !header(entry.get()))
                return false;
            Remember(depth, kDirectory, name, opened, false);
            if (!done(relative))
                return false;
            levels.push_back(std::move(next));  // `level` is not used past here
            continue;
        }

        // A regular file: a later name of one archived already is a hard
        // link to its first.
        ++report_.files;
        // The same form of name stored for the first of several hard links and used by later ones.
        const std::string archiveName = "./" + relative;
        // Keyed by inode alone: every entry archived here shares the folder's device.
        if (opened.st_nlink > 1) {
            const auto [at, first] = linked_.try_emplace(opened.st_ino);
            // `names` counts every name met in the tree, the first included.
            ++at->second.names;
            if (!first) {
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_copy_hardlink(entry.get(), at->second.firstName.c_str());
                if (!describe(entry.get(), archiveName, opened, -1, relative))
                    return false;
                // A hard-link entry carries no data; its size is set to zero after describe.
                archive_entry_set_size(entry.get(), 0);
                if (!header(entry.get()))
                    return false;
                Remember(depth, kHardLink, name, opened, false);
                if (!done(relative))
                    return false;
                continue;
            }
            // The first name keeps the link count and change time it had when read.
            at->second.firstName = archiveName;
            at->second.links = static_cast<std::uint32_t>(opened.st_nlink);
            at->second.changed = opened.st_ctim;
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> regions;
        bool sparse = false;
        // A file using fewer bytes on disk than its size may have holes. Only then are its data
        // regions asked for.
        if (std::int64_t{opened.st_blocks} * 512 < opened.st_size) {
            for (off_t from = 0; from < opened.st_size;) {
                const off_t data = FileCall(faults_, [&] { return ::lseek(fd.fd, from, SEEK_DATA); });
                if (data < 0) {
                    if (errno == ENXIO)  // nothing but hole past `from`
                        break;
                    return failed(relative);
                }
                off_t hole = FileCall(faults_, [&] { return ::lseek(fd.fd, data, SEEK_HOLE); });
                if (hole < 0)
                    return failed(relative);
                // A hole past the size read is clamped to that size, so a file that grew is not
                // read past it.
                hole = std::min(hole, opened.st_size);
                if (hole > data)
                    regions.emplace_back(data, hole - data);
                from = hole;
            }
            // One region covering the whole file means there are no holes: size 8192 with region
            // (0,8192) is written as a plain file.
            sparse = !(regions.size() == 1 && regions[0].first == 0 && regions[0].second == opened.st_size);
            // libarchive writes no map for a file without data: its last
            // byte, a zero, stands in as the one region.
            if (regions.empty())
                regions.emplace_back(opened.st_size - 1, 1);
        }
        // A plain file is one region from 0 to its size, which writeData reads in full.
        if (!sparse) {
            regions.clear();
            regions.emplace_back(0, opened.st_size);
        }
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        if (!describe(entry.get(), archiveName, opened, fd.fd, relative))
            return false;
        // The header promises the size read at opening; writeData pads or stops at exactly that.
        archive_entry_set_size(entry.get(), opened.st_size);
        if (sparse)
            for (const auto& [offset, length] : regions)
                archive_entry_sparse_add_entry(entry.get(), offset, length);
        if (!header(entry.get()))
            return false;
        if (beforeDataForTest)
            beforeDataForTest(shownRelative);
        bool changed = false;
        if (!writeData(fd.fd, regions, relative, changed))
            return false;
        struct stat after {};
        // A second look after the data shows whether the file changed while it was read, growth
        // included.
        if (FileCall(faults_, [&] { return ::fstat(fd.fd, &after); }) != 0)
            return failed(relative);
        // A changed file is archived as read and counted. Its record is flagged, so the removal
        // leaves it in place.
        changed = changed || !(FileIdentity::Of(after) == FileIdentity::Of(opened));
        if (changed)
            ++report_.changed;
        // The record keeps the identity from opening. The removal checks each name against the
        // object as it was read.
        Remember(depth, kFile, name, opened, changed);
        if (!done(relative))
            return false;
    }
    return true;
}

}  // namespace coffrix
