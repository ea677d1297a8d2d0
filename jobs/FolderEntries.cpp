/*
 * Checks each entry of a folder's archive against the entries accepted before it. RelativePath
 * turns a stored "./..." name into a path relative to the folder, and Add uses that path to
 * require four things: the root directory comes first, no path repeats, the parent was already
 * accepted as a directory, and a hard link points at an earlier file or hard link. Only entries
 * that pass go into seen_, so a rejected entry never serves as a later parent or link target.
 */
#include "jobs/FolderEntries.h"

namespace coffrix {

bool FolderEntries::RelativePath(std::string_view name, bool directory, std::string& path)
{
    if (!name.starts_with("./") || name.find('\0') != std::string_view::npos)
        return false;
    std::string_view rest = name.substr(2);
    // A trailing slash is kept only for a directory and dropped from its path, so "./a/b/" gives
    // "a/b" while a file named "./a/" is refused.
    if (rest.ends_with('/')) {
        if (!directory)
            return false;
        rest.remove_suffix(1);
    }
    path.assign(rest);
    if (rest.empty())
        return true;  // the folder itself
    // Each slash-separated component is checked in turn, so "./a//b" fails on its empty middle
    // component and "./a/../b" on "..".
    while (true) {
        const std::size_t cut = rest.find('/');
        const std::string_view component = rest.substr(0, cut);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (cut == std::string_view::npos)
            return true;
        rest.remove_prefix(cut + 1);
    }
}

EntryProblem FolderEntries::Add(std::string_view name, EntryKind kind, std::string_view linkTarget)
{
    if (kind == EntryKind::Other)
        return EntryProblem::UnknownKind;
    std::string path;
    if (!RelativePath(name, kind == EntryKind::Directory, path))
        return EntryProblem::BadName;
    // The first accepted entry must be "./" as a directory; sawRoot_ then stays set, and every
    // later entry is checked against seen_.
    if (!sawRoot_) {
        if (!path.empty() || kind != EntryKind::Directory)
            return EntryProblem::NotRootFirst;
        sawRoot_ = true;
        seen_.emplace(path, kind);
        return EntryProblem::None;
    }
    if (seen_.contains(path))
        return EntryProblem::Repeated;

    const std::size_t slash = path.rfind('/');
    // A top-level name such as "a" has no slash and so has the root, "", as its parent.
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const auto up = seen_.find(parent);
    if (up == seen_.end())
        return EntryProblem::NoParent;
    if (up->second == EntryKind::Symlink)
        return EntryProblem::UnderSymlink;
    if (up->second != EntryKind::Directory)
        return EntryProblem::ParentNotDirectory;

    if (kind == EntryKind::HardLink) {
        std::string target;
        if (!RelativePath(linkTarget, true, target))
            return EntryProblem::LinkToMissing;
        const auto to = seen_.find(target);
        if (to == seen_.end())
            return EntryProblem::LinkToMissing;
        if (to->second != EntryKind::File && to->second != EntryKind::HardLink)
            return EntryProblem::LinkToNonFile;
    }
    seen_.emplace(std::move(path), kind);
    return EntryProblem::None;
}

}  // namespace coffrix
