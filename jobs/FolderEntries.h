// The rules every entry of a folder's archive keeps (docs/FORMAT.md,
// "Folders"), checked as the entries come: a reader that restores a folder
// asks about each entry here before it creates anything for it, so that a
// name never reaches the file system unless it stays inside the folder,
// under a directory restored before it, and never under a symbolic link.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace coffrix {

enum class EntryKind { Directory, File, Symlink, HardLink, Other };

// Why an entry makes the folder's file damaged.
enum class EntryProblem {
    None,
    BadName,        // not "./" and a path, or an empty, "." or ".." component, a NUL, a "/" after a file's name
    NotRootFirst,   // the first entry is not the folder itself, "./", as a directory
    Repeated,       // the same path as an earlier entry (a directory's and a file's too)
    NoParent,       // no earlier entry for the directory it would be in
    ParentNotDirectory,
    UnderSymlink,   // inside a name restored as a symbolic link
    LinkToMissing,  // a hard link to a name not earlier in the archive
    LinkToNonFile,  // a hard link to a directory or a symbolic link
    UnknownKind,    // a FIFO, a socket, a device or anything else
};

class FolderEntries {
public:
    // The entry `name`, as the archive stores it, of `kind`; a hard link
    // gives its target's name as stored. None when it keeps every rule,
    // and it is then remembered for the entries after it. An entry that
    // breaks a rule is not remembered: the archive is damaged.
    EntryProblem Add(std::string_view name, EntryKind kind, std::string_view linkTarget = {});

    // The path of the entry `name` relative to the folder, without "./"
    // or a directory's trailing "/" ("" for the folder itself), into
    // `path`; false for a name that breaks the name rule.
    static bool RelativePath(std::string_view name, bool directory, std::string& path);

private:
    bool sawRoot_ = false;
    std::unordered_map<std::string, EntryKind> seen_;  // by relative path; one per entry of the archive
};

}  // namespace coffrix
