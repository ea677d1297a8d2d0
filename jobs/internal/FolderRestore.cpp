/*
 * Restores a tar stream, pulled piece by piece through the caller's ArchivePull, into a folder
 * held open by descriptor. libarchive reads the stream through Restorer::Read, which counts the
 * bytes and notes where the last non-zero byte ends. Each header is checked by FolderEntries, then
 * created relative to the innermost directory on dirs_. dirs_ is a stack that Enter grows and
 * Leave shrinks, and each directory's metadata is applied as it leaves. File contents are written
 * with their holes, and each file's CRC-32 and descriptor go to FolderReadBack. After the last
 * entry, Run checks the end-of-archive zeros, leaves every directory, syncs the file system once
 * and finishes the read-back.
 */
#include "jobs/internal/FolderRestore.h"

#include "jobs/FolderEntries.h"
#include "jobs/internal/ArchiveNames.h"
#include "jobs/internal/FileCalls.h"
#include "jobs/internal/FolderKinds.h"
#include "jobs/internal/FolderReadBack.h"

#include <acl/libacl.h>
#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <sys/acl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <clocale>
#include <exception>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace coffrix {
namespace {

// Two 512-byte tar blocks, 1024 bytes: the least Run accepts between the end header position and
// the end of the stream.
constexpr std::int64_t kEndBlocks = 2 * 512;

// Frees the clones kept in OpenDir::entry for metadata applied later.
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using EntryCopy = std::unique_ptr<archive_entry, EntryFree>;

// Frees the reader on every way out of Run, thrown exceptions included.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Frees what acl_from_text returns.
struct AclFree {
    void operator()(void* acl) const { acl_free(acl); }
};

// A directory on the way from the folder down to where entries are being
// made. One restored here carries its entry, whose metadata it takes when
// it is left; one opened again for an entry that comes after it was left
// gets back the mode and times it had.
struct OpenDir {
    // For example "a/b" for the folder's subfolder b's subfolder; each deeper entry's path has its
    // parent's path plus "/" as a prefix.
    std::string path;  // relative to the folder; "" for the folder itself
    // Empty for the bottom entry, whose fd is the caller's `into` and is not closed here.
    Fd owned;
    int fd = -1;
    // Set only for a directory made here, or for the folder once "./" arrives; Leave applies it.
    EntryCopy entry;
    // True when Enter opened a directory already left; `before` then holds its stat from that
    // moment, for Leave to restore.
    bool reopened = false;
    struct stat before {};
};

// Gives the Damaged message's wording for a FolderEntries problem; None and any value not listed
// get the generic text at the end.
const char* ProblemText(EntryProblem problem)
{
    switch (problem) {
    case EntryProblem::None:
        break;
    case EntryProblem::BadName:
        return "a name that is absolute, empty, or has a \".\" or \"..\" part";
    case EntryProblem::NotRootFirst:
        return "its first entry is not the folder itself";
    case EntryProblem::Repeated:
        return "a name that comes twice";
    case EntryProblem::NoParent:
        return "an entry whose folder comes nowhere before it";
    case EntryProblem::ParentNotDirectory:
        return "an entry inside something that is not a folder";
    case EntryProblem::UnderSymlink:
        return "an entry inside a symbolic link";
    case EntryProblem::LinkToMissing:
        return "a hard link to a name that comes nowhere before it";
    case EntryProblem::LinkToNonFile:
        return "a hard link to something that is not a file";
    case EntryProblem::UnknownKind:
        return "an entry that is neither a file, a folder nor a link";
    }
    return "an entry it cannot hold";
}

// Whether `path` is `folder` or lies inside it, by whole components: Within("a/b/c", "a/b") is
// true, Within("a/bc", "a/b") is false since 'c' follows the prefix, and "" holds everything.
bool Within(const std::string& path, const std::string& folder)
{
    return folder.empty() || path == folder
        || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

class Restorer {
public:
    // Owners and set-ID bits are restored only when the effective user is root; dirs_ starts with
    // `into` alone, with no entry until "./" is read.
    Restorer(Job& job, int into, const QByteArray& shown, const ArchivePull& pull)
        : job_(job), faults_(&job.files), shown_(shown), pull_(pull), root_(::geteuid() == 0), into_(into),
          readBack_(job, shown)
    {
        OpenDir top;
        top.fd = into;
        dirs_.push_back(std::move(top));
    }

    bool Run(RestoredCount& count)
    {
        // The folder's device: Enter refuses any directory on another one.
        struct stat folder {};
        if (Call([&] { return ::fstat(dirs_.front().fd, &folder); }) != 0)
            return WriteFailed("", errno);
        device_ = folder.st_dev;
        const Utf8Names names;
        const std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
        if (!reader)
            throw std::bad_alloc();
        archive* a = reader.get();
        if (archive_read_support_format_tar(a) != ARCHIVE_OK)
            return job_.Fail(JobStatus::InternalError, job_.outcome.chosen, QString::fromUtf8(archive_error_string(a)));
        // Passes this Restorer as libarchive's client data, so Read can reach Pull.
        if (archive_read_open(a, this, nullptr, &Restorer::Read, nullptr) != ARCHIVE_OK)
            return ArchiveFailed(a);
        for (;;) {
            archive_entry* entry = nullptr;
            const int got = archive_read_next_header(a, &entry);
            if (got == ARCHIVE_EOF)
                break;
            if (got != ARCHIVE_OK)
                return ArchiveFailed(a);
            // Checked before each entry, so a stopped job makes nothing more.
            if (job_.Halted() || !Restore(a, entry))
                return false;
            ++count_.entries;
        }
        // A stream that ends before any header has no "./" entry.
        if (count_.entries == 0)
            return Damaged("it holds no entry for the folder itself");
        // libarchive takes the end of the stream, or a single zero block,
        // for the end of the archive: only two zero blocks end it, and
        // nothing but zeros may follow them.
        const std::int64_t end = archive_read_header_position(a);
        std::span<const std::uint8_t> piece;
        // Drains the rest of the stream so that total_ and lastData_ cover all of it.
        while (!ended_)
            if (!Pull(piece))
                return false;
        if (total_ - end < kEndBlocks)
            return Damaged("its archive does not end with two zero blocks");
        if (lastData_ > end)
            return Damaged("bytes other than zeros follow the end of its archive");
        // Pops every level down to the folder itself, so the folder's "./" metadata goes on last,
        // after all its contents.
        while (!dirs_.empty())
            if (!Leave())
                return false;
        // One sync of the file system puts every folder's entries and
        // metadata on the device, and the files still to be read back.
        if (Call([&] { return ::syncfs(into_); }) != 0)
            return WriteFailed("", errno, QStringLiteral("the folder could not be flushed to the disk (%1)"));
        // True because the syncfs just done already flushed the batch still waiting.
        if (!readBack_.Finish(true))
            return false;
        // `count` is written only on success.
        count = count_;
        return true;
    }

private:
    // Every file-system call goes through FileCall with the job's faults_.
    template <class Fn>
    auto Call(Fn fn) -> decltype(fn())
    {
        return FileCall(faults_, fn);
    }

    // "" names the folder itself; anything else is joined under it with "/".
    QByteArray Shown(const std::string& path) const
    {
        if (path.empty())
            return shown_;
        return shown_ + '/' + QByteArray::fromStdString(path);
    }

    bool WriteFailed(const std::string& path, int err)
    {
        return job_.Fail(ErrnoError(JobStatus::WriteFailed, Shown(path), err));
    }

    // `what` carries a %1 that the errno reason fills.
    bool WriteFailed(const std::string& path, int err, const QString& what)
    {
        FileError error = ErrnoError(JobStatus::WriteFailed, Shown(path), err);
        error.reason = what.arg(error.reason);
        return job_.Fail(error);
    }

    bool Damaged(const QString& why)
    {
        return job_.Fail(JobStatus::Damaged, job_.outcome.chosen, why);
    }

    // A failed pull or a halt has already been dealt with by the job, so only false is returned.
    // An exception caught in Read is rethrown here, outside libarchive's C code.
    bool ArchiveFailed(archive* a)
    {
        if (pullFailed_ || job_.Halted())
            return false;
        if (thrown_)
            std::rethrow_exception(thrown_);
        const char* said = archive_error_string(a);
        return Damaged(QStringLiteral("its archive cannot be read (%1)")
                           .arg(said ? QString::fromUtf8(said) : QStringLiteral("no reason given")));
    }

    // The next piece, counted: where the stream's last byte other than
    // zero lies, and how long the stream is.
    bool Pull(std::span<const std::uint8_t>& piece)
    {
        if (ended_) {
            piece = {};
            return true;
        }
        if (!pull_(piece)) {
            pullFailed_ = true;
            return false;
        }
        if (piece.empty()) {
            ended_ = true;
            return true;
        }
        // Scans backwards for the piece's last non-zero byte: with 1000 bytes before it and a
        // piece of {5, 0, 0}, lastData_ becomes 1001.
        for (std::size_t i = piece.size(); i > 0; --i) {
            if (piece[i - 1] != 0) {
                lastData_ = total_ + static_cast<std::int64_t>(i);
                break;
            }
        }
        // Counted after the scan, which needs the offset of the piece's start.
        total_ += static_cast<std::int64_t>(piece.size());
        return true;
    }

    // libarchive's read callback: a zero length tells it the stream has ended, and exceptions are
    // caught because they must not cross libarchive.
    static la_ssize_t Read(archive*, void* self, const void** buffer)
    {
        auto* restorer = static_cast<Restorer*>(self);
        try {
            std::span<const std::uint8_t> piece;
            if (!restorer->Pull(piece))
                return ARCHIVE_FATAL;
            *buffer = piece.data();
            return static_cast<la_ssize_t>(piece.size());
        } catch (...) {
            restorer->thrown_ = std::current_exception();
            return ARCHIVE_FATAL;
        }
    }

    bool Restore(archive* a, archive_entry* entry)
    {
        // Falls back to the UTF-8 form when the plain one cannot be given.
        const char* name = archive_entry_pathname(entry);
        if (!name)
            name = archive_entry_pathname_utf8(entry);
        if (!name)
            return Damaged(QStringLiteral("an entry's name cannot be read"));
        // A hard-link entry counts as a link whatever its file type says.
        const char* linked = archive_entry_hardlink(entry);
        EntryKind kind = EntryKind::Other;
        if (linked) {
            kind = EntryKind::HardLink;
        } else {
            switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                kind = EntryKind::Directory;
                break;
            case AE_IFREG:
                kind = EntryKind::File;
                break;
            case AE_IFLNK:
                kind = EntryKind::Symlink;
                break;
            default:
                break;
            }
        }
        // Checked against every earlier entry before anything is created for it.
        const EntryProblem problem = entries_.Add(name, kind, linked ? linked : "");
        if (problem != EntryProblem::None)
            return Damaged(QStringLiteral("its archive holds %1: %2")
                               .arg(QLatin1String(ProblemText(problem)), QString::fromUtf8(name)));
        std::string path;
        // The folder's own "./" entry gives an empty path: its clone is kept for the bottom level,
        // and nothing is created.
        FolderEntries::RelativePath(name, kind == EntryKind::Directory, path);
        if (path.empty()) {
            dirs_.front().entry.reset(archive_entry_clone(entry));
            if (!dirs_.front().entry)
                throw std::bad_alloc();
            return true;
        }
        // "a/b/c" splits into folder "a/b" and base "c"; "c" splits into folder "" and base "c".
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (!Enter(folder))
            return false;
        switch (kind) {
        case EntryKind::Directory:
            return MakeDirectory(entry, path, base);
        case EntryKind::File:
            return MakeFile(a, entry, path, base);
        case EntryKind::Symlink:
            return MakeSymlink(entry, path, base);
        case EntryKind::HardLink:
            return MakeHardLink(linked, path, base);
        case EntryKind::Other:
            break;
        }
        return Damaged(QStringLiteral("its archive holds an entry it cannot restore"));
    }

    // Leaves the directories the folder `folder` is not in, and opens the
    // ones down to it: `folder` is then the innermost open directory.
    bool Enter(const std::string& folder)
    {
        // Never pops the bottom level, since every folder is Within "".
        while (!Within(folder, dirs_.back().path))
            if (!Leave())
                return false;
        // Opens one component per pass: with "a" on top and folder "a/b/c", `from` is 2 and `to`
        // is 3, giving path "a/b" and component "b"; the next pass gives "a/b/c" and "c".
        while (dirs_.back().path != folder) {
            const OpenDir& top = dirs_.back();
            const std::size_t from = top.path.empty() ? 0 : top.path.size() + 1;
            const std::size_t to = folder.find('/', from);
            OpenDir next;
            next.path = folder.substr(0, to);
            const std::string component = next.path.substr(from);
            next.owned = Fd(Call([&] {
                return ::openat(top.fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }));
            next.fd = next.owned.Get();
            if (next.fd < 0 || Call([&] { return ::fstat(next.fd, &next.before); }) != 0)
                return WriteFailed(next.path, errno);
            if (next.before.st_dev != device_)
                return WriteFailed(next.path, EXDEV);
            next.reopened = true;
            // A directory already left has its stored mode, which may deny its owner writing or
            // searching; owner rwx is added for now and Leave restores `before`.
            const mode_t mode = next.before.st_mode & 07777;
            if ((mode & S_IRWXU) != S_IRWXU && Call([&] { return ::fchmod(next.fd, mode | S_IRWXU); }) != 0)
                return WriteFailed(next.path, errno);
            dirs_.push_back(std::move(next));
        }
        return true;
    }

    // The innermost open directory is done with: it gets its metadata (or
    // back what it had). The sync at the end flushes it.
    bool Leave()
    {
        // A level with neither an entry nor a reopening is the folder without "./", and is left as
        // it is.
        OpenDir& top = dirs_.back();
        if (top.entry) {
            if (!ApplyMetadata(top.fd, top.entry.get(), top.path, true))
                return false;
        } else if (top.reopened) {
            const mode_t mode = top.before.st_mode & 07777;
            const timespec times[2] = {top.before.st_atim, top.before.st_mtim};
            if (Call([&] { return ::fchmod(top.fd, mode); }) != 0
                || Call([&] { return ::futimens(top.fd, times); }) != 0)
                return WriteFailed(top.path, errno);
        }
        dirs_.pop_back();
        return true;
    }

    // Made with owner rwx only, so entries can go into it; its stored mode, times and the rest
    // come at Leave. It stays open on dirs_, so the entries after it need no reopening.
    bool MakeDirectory(archive_entry* entry, const std::string& path, const std::string& base)
    {
        const int parent = dirs_.back().fd;
        if (Call([&] { return ::mkdirat(parent, base.c_str(), S_IRWXU); }) != 0)
            return WriteFailed(path, errno);
        OpenDir made;
        made.path = path;
        made.owned = Fd(
            Call([&] { return ::openat(parent, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        made.fd = made.owned.Get();
        if (made.fd < 0)
            return WriteFailed(path, errno);
        made.entry.reset(archive_entry_clone(entry));
        if (!made.entry)
            throw std::bad_alloc();
        dirs_.push_back(std::move(made));
        return true;
    }

    bool MakeFile(archive* a, archive_entry* entry, const std::string& path, const std::string& base)
    {
        const int parent = dirs_.back().fd;
        Fd file(Call([&] {
            // O_EXCL fails on a name that already exists instead of writing into it; the file is
            // 0600 until ApplyMetadata.
            return ::openat(parent, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        }));
        const int fd = file.Get();
        if (fd < 0)
            return WriteFailed(path, errno);
        std::int64_t at = 0;
        std::uint32_t crc = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int got = archive_read_data_block(a, &block, &size, &offset);
            if (got == ARCHIVE_EOF)
                break;
            if (got != ARCHIVE_OK)
                return ArchiveFailed(a);
            if (job_.Halted())
                return false;
            // Blocks must come in order; a gap is a hole, never written but fed to the CRC as
            // zeros: with `at` at 4096 and offset 8192, 4096 zeros go into the CRC and the block
            // lands at 8192.
            if (offset < at)
                return Damaged(QStringLiteral("its archive holds a file whose parts overlap"));
            crc = CrcOfZeros(crc, offset - at);  // a hole
            const auto* bytes = static_cast<const std::uint8_t*>(block);
            if (!WriteAt(fd, path, bytes, static_cast<std::int64_t>(size), offset))
                return false;
            crc = libdeflate_crc32(crc, bytes, size);
            at = offset + static_cast<std::int64_t>(size);
        }
        // The header's size; written data past it is damage, and less than it is trailing holes.
        const std::int64_t length = archive_entry_size(entry);
        if (length < at)
            return Damaged(QStringLiteral("its archive holds a file longer than it says"));
        // Holes at the end are the file's length; those before were skipped.
        if (length > at && Call([&] { return ::ftruncate(fd, length); }) != 0)
            return WriteFailed(path, errno);
        // The trailing hole's zeros, for example 0 when the data reached the length.
        crc = CrcOfZeros(crc, length - at);
        // Metadata before the read-back, which takes the descriptor over through Release.
        if (!ApplyMetadata(fd, entry, path, false))
            return false;
        ++count_.files;
        count_.bytes += length;
        return readBack_.Add(file.Release(), path, crc, length);
    }

    // Writes only as many bytes as faults_ allows, looping over short writes and EINTR, with a
    // zero return taken as EIO. When fewer were allowed than asked for, it fails with ENOSPC after
    // writing them.
    bool WriteAt(int fd, const std::string& path, const std::uint8_t* bytes, std::int64_t count, std::int64_t at)
    {
        const std::int64_t allowed = faults_->AllowWrite(count);
        std::int64_t done = 0;
        while (done < allowed) {
            const ssize_t n = Call([&] {
                return ::pwrite(fd, bytes + done, static_cast<std::size_t>(allowed - done), static_cast<off_t>(at + done));
            });
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return WriteFailed(path, n < 0 ? errno : EIO);
            done += n;
        }
        return allowed == count || WriteFailed(path, ENOSPC);
    }

    // A symbolic link gets no descriptor here, so only its owner (as root) and times are set,
    // through the *at calls, never through the link; it gets no mode, extended attributes or ACLs.
    bool MakeSymlink(archive_entry* entry, const std::string& path, const std::string& base)
    {
        const char* target = archive_entry_symlink(entry);
        if (!target)
            target = archive_entry_symlink_utf8(entry);
        if (!target || !*target)
            return Damaged(QStringLiteral("its archive holds a symbolic link to nothing"));
        const int parent = dirs_.back().fd;
        if (Call([&] { return ::symlinkat(target, parent, base.c_str()); }) != 0)
            return WriteFailed(path, errno);
        if (root_
            && Call([&] {
                   return ::fchownat(parent, base.c_str(), static_cast<uid_t>(archive_entry_uid(entry)), static_cast<gid_t>(archive_entry_gid(entry)),
                                     AT_SYMLINK_NOFOLLOW);
               }) != 0)
            return WriteFailed(path, errno);
        const auto times = TimesOf(entry);
        if (Call([&] { return ::utimensat(parent, base.c_str(), times.data(), AT_SYMLINK_NOFOLLOW); }) != 0)
            return WriteFailed(path, errno);
        return true;
    }

    // A hard link takes nothing of its own entry: its metadata is the
    // file's, restored with the file.
    bool MakeHardLink(const char* linked, const std::string& path, const std::string& base)
    {
        std::string target;
        FolderEntries::RelativePath(linked, false, target);
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
        const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
        // The target's folder: open on the way down, or opened from the
        // nearest one that is, one component at a time.
        std::size_t nearest = 0;
        // dirs_ is a chain from the folder down, so the last level that holds the target's folder
        // is the deepest open one.
        for (std::size_t i = 0; i < dirs_.size(); ++i)
            if (Within(folder, dirs_[i].path))
                nearest = i;
        // Example: with "", "a" and "a/b" open and target "a/c/f", the walk starts at "a", opens
        // "c" with O_PATH, and links "f" from there.
        int at = dirs_[nearest].fd;
        Fd walked;
        std::string reached = dirs_[nearest].path;
        while (reached != folder) {
            const std::size_t from = reached.empty() ? 0 : reached.size() + 1;
            // find gives npos for the last component; min turns that into the folder's length.
            const std::size_t to = std::min(folder.find('/', from), folder.size());
            const std::string component = folder.substr(from, to - from);
            Fd next(Call([&] {
                return ::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }));
            reached = folder.substr(0, to);
            if (next.Get() < 0)
                return WriteFailed(reached, errno);
            walked = std::move(next);
            at = walked.Get();
        }
        const int parent = dirs_.back().fd;
        if (Call([&] { return ::linkat(at, name.c_str(), parent, base.c_str(), 0); }) != 0)
            return WriteFailed(path, errno);
        return true;
    }

    // A time the entry does not hold is UTIME_OMIT, which leaves that time as it is.
    static std::array<timespec, 2> TimesOf(archive_entry* entry)
    {
        std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{0, UTIME_OMIT}};
        if (archive_entry_atime_is_set(entry))
            times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
        if (archive_entry_mtime_is_set(entry))
            times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
        return times;
    }

    // libarchive's text form is parsed with libacl. An access ACL is set through the descriptor; a
    // default ACL goes through ProcPath, since acl_set_fd sets only an access ACL.
    bool SetAcl(int fd, archive_entry* entry, int archiveType, acl_type_t type, const std::string& path)
    {
        if (!(archive_entry_acl_types(entry) & archiveType))
            return true;
        la_ssize_t length = 0;
        char* text = archive_entry_acl_to_text(entry, &length, archiveType);
        if (!text)
            return Damaged(QStringLiteral("its archive holds an ACL it cannot read"));
        // archive_entry_acl_to_text's text is freed with free.
        const std::unique_ptr<char, decltype(&std::free)> freed(text, &std::free);
        const std::unique_ptr<void, AclFree> acl(acl_from_text(text));
        if (!acl)
            return Damaged(QStringLiteral("its archive holds an ACL it cannot read"));
        const int set = type == ACL_TYPE_ACCESS
            ? Call([&] { return ::acl_set_fd(fd, static_cast<acl_t>(acl.get())); })
            : Call([&] { return ::acl_set_file(ProcPath(fd).constData(), type, static_cast<acl_t>(acl.get())); });
        if (set != 0)
            return WriteFailed(path, errno, QStringLiteral("its ACL could not be set (%1)"));
        return true;
    }

    // Owner (as root), mode, extended attributes, ACLs and times, in that
    // order: a change of owner clears the set-ID bits, and every change
    // moves the change time but not the times set last.
    bool ApplyMetadata(int fd, archive_entry* entry, const std::string& path, bool directory)
    {
        if (root_
            && Call([&] { return ::fchown(fd, static_cast<uid_t>(archive_entry_uid(entry)), static_cast<gid_t>(archive_entry_gid(entry))); }) != 0)
            return WriteFailed(path, errno);
        // Without root the set-ID bits are dropped, but the sticky bit is kept: 04755 becomes
        // 0755.
        const mode_t mode = archive_entry_perm(entry) & (root_ ? 07777 : 01777);
        if (Call([&] { return ::fchmod(fd, mode); }) != 0)
            return WriteFailed(path, errno);
        const char* name = nullptr;
        const void* value = nullptr;
        std::size_t size = 0;
        // Restarts the entry's attribute iteration; each attribute is created or replaced.
        archive_entry_xattr_reset(entry);
        while (archive_entry_xattr_next(entry, &name, &value, &size) == ARCHIVE_OK) {
            if (Call([&] { return ::fsetxattr(fd, name, value, size, 0); }) != 0)
                return WriteFailed(path, errno,
                                   QStringLiteral("its extended attribute %1 could not be set (%2)")
                                       .arg(QString::fromUtf8(name)));
        }
        if (!SetAcl(fd, entry, ARCHIVE_ENTRY_ACL_TYPE_ACCESS, ACL_TYPE_ACCESS, path))
            return false;
        // Only directories hold default ACLs.
        if (directory && !SetAcl(fd, entry, ARCHIVE_ENTRY_ACL_TYPE_DEFAULT, ACL_TYPE_DEFAULT, path))
            return false;
        const auto times = TimesOf(entry);
        if (Call([&] { return ::futimens(fd, times.data()); }) != 0)
            return WriteFailed(path, errno);
        return true;
    }

    Job& job_;
    FileFaults* const faults_;
    const QByteArray shown_;
    const ArchivePull& pull_;
    const bool root_;
    const int into_;
    // The device of `into`, set by Run.
    dev_t device_ = 0;
    // Every entry's name so far, for checking the next entries.
    FolderEntries entries_;
    std::vector<OpenDir> dirs_;  // from the folder itself down
    FolderReadBack readBack_;
    RestoredCount count_;
    // Starts at the stream's first byte; Run compares it with the end header's position.
    std::int64_t total_ = 0;     // the stream's bytes pulled so far
    std::int64_t lastData_ = 0;  // where its last byte other than zero ends
    // Set on the empty piece; Pull then gives empty pieces without asking pull_ again.
    bool ended_ = false;
    // The job has already failed or stopped, so ArchiveFailed adds no message.
    bool pullFailed_ = false;
    // Set by Read and rethrown by ArchiveFailed.
    std::exception_ptr thrown_;
};

}  // namespace

// One Restorer per call; its destructor closes every descriptor it still owns, whether or not the
// run succeeded.
bool RestoreArchive(Job& job, int into, const QByteArray& shown, const ArchivePull& pull, RestoredCount& count)
{
    Restorer restorer(job, into, shown, pull);
    return restorer.Run(count);
}

}  // namespace coffrix
