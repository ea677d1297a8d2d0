/*
 * Estimates the bytes this process can still allocate by reading text files under a given root. It
 * starts from the kernel's MemAvailable figure in meminfo. For each cgroup version it then finds
 * the memory mount and the process's cgroup path, and walks from that cgroup up to the mount's
 * top; each level with both a limit and a usage gives the limit less the usage, net of inactive
 * file pages. MemoryRoom keeps the smallest figure obtained, and only Contents and NumberIn touch
 * files, so the parsers work on any text.
 */
#include "jobs/internal/MemoryRoom.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace coffrix {
namespace {

// Parses a whole decimal number after dropping trailing newlines and spaces, so "1024\n" gives
// 1024; empty text, a sign, or a word such as the "max" of an unlimited cgroup gives nothing.
std::optional<std::uint64_t> Number(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Reads the whole file into a string; nothing only when it cannot be opened.
std::optional<std::string> Contents(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::uint64_t> NumberIn(const std::string& path)
{
    const std::optional<std::string> text = Contents(path);
    return text ? Number(*text) : std::nullopt;
}

// The value of `key` in a file of "key value" lines (meminfo has a colon
// after the key and "kB" after the value).
std::optional<std::uint64_t> Field(const std::string& text, std::string_view key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, value;
        // Only the first two words count, so "MemAvailable: 8000 kB" gives name "MemAvailable:"
        // and value "8000", the colon removed below.
        words >> name >> value;
        if (!name.empty() && name.back() == ':')
            name.pop_back();
        // The first line whose key matches decides: a value that does not parse gives nothing
        // rather than a search of later lines.
        if (name == key)
            return Number(value);
    }
    return std::nullopt;
}

std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at))
        parts.push_back(part);
    return parts;
}

// Mount points escape spaces and the like as \ooo.
std::string Unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // Three octal digits form one byte: "\040" gives 4*8+0 = 32, a space. A backslash
            // without three octal digits after it is kept as it is.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

struct Mount {
    std::string root;   // the part of the hierarchy mounted
    std::string point;  // where
};

// The cgroup v2 mount, or the v1 mount of the memory controller.
std::optional<Mount> FindMount(const std::string& mountinfo, bool v2)
{
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // Before " - " come id, parent, device, root and mount point; after it come type, source
        // and super options, where a v1 cgroup mount lists its controllers, as in "rw,memory".
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
        std::string id, parent, device, root, point, type, source, options;
        before >> id >> parent >> device >> root >> point;
        after >> type >> source >> options;
        const std::vector<std::string> super = Split(options, ',');
        const bool wanted = v2 ? type == "cgroup2"
                               : type == "cgroup" && std::find(super.begin(), super.end(), "memory") != super.end();
        // The first mount that matches is used, even if later lines match too.
        if (wanted)
            return Mount{Unescaped(root), Unescaped(point)};
    }
    return std::nullopt;
}

// The process's path in the v2 hierarchy ("0::/path"), or in the v1
// hierarchy that has the memory controller ("4:memory:/path").
std::optional<std::string> CgroupPath(const std::string& cgroups, bool v2)
{
    std::istringstream lines(cgroups);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::vector<std::string> names = Split(controllers, ',');
        // A v2 line has hierarchy id 0 and an empty controller list ("0::/a"); a v1 line qualifies
        // when "memory" is one of its comma-separated controllers, as in "5:cpu,memory:/a".
        const bool wanted = v2 ? line.substr(0, first) == "0" && controllers.empty()
                               : std::find(names.begin(), names.end(), "memory") != names.end();
        if (wanted)
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// The room every cgroup from the process's own up to the mount leaves.
std::optional<std::uint64_t> CgroupRoom(const std::string& root, const std::string& mountinfo,
                                        const std::string& cgroups, bool v2)
{
    const std::optional<Mount> mount = FindMount(mountinfo, v2);
    const std::optional<std::string> path = CgroupPath(cgroups, v2);
    if (!mount || !path)
        return std::nullopt;
    // In a cgroup namespace, or a container that mounts only its own
    // part, the process's path may lie outside what is mounted: the mount's
    // top is then the nearest cgroup there is to ask.
    std::string below;
    // Here below stays empty when the path is not under the mounted root, so only the mount's top
    // is read. With root "/a", path "/a/b" gives below "/b"; path "/ab" does not match, since the
    // next character must be '/' or the end.
    const std::string& mounted = mount->root;
    if (mounted == "/")
        below = *path;
    else if (path->compare(0, mounted.size(), mounted) == 0
             && (path->size() == mounted.size() || (*path)[mounted.size()] == '/'))
        below = path->substr(mounted.size());
    // Joins the test root and the mount point: root "" and point "/sys/fs/cgroup" give
    // "/sys/fs/cgroup"; a lone "/" is kept by the size check.
    std::string top = root;
    while (!top.empty() && top.back() == '/')
        top.pop_back();
    top += mount->point;
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    while (!below.empty() && below.back() == '/')
        below.pop_back();

    std::optional<std::uint64_t> room;
    // Walks up one level per pass: below "/a/b" reads top/a/b, then top/a, then top itself, and
    // stops after top.
    for (;;) {
        const std::string dir = top + below;
        const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        const std::optional<std::uint64_t> limit = NumberIn(dir + limitFile);  // "max" reads as none
        const std::optional<std::uint64_t> usage = NumberIn(dir + usageFile);
        // A level without a readable limit and usage, such as an unlimited one, is skipped rather
        // than ending the walk.
        if (limit && usage) {
            std::uint64_t used = *usage;
            if (const std::optional<std::string> stat = Contents(dir + "/memory.stat")) {
                // v1 prefers the hierarchical total_inactive_file and falls back to inactive_file;
                // v2 reads only inactive_file. The subtraction is clamped so usage never wraps
                // below zero.
                std::optional<std::uint64_t> idle = v2 ? std::nullopt : Field(*stat, "total_inactive_file");
                if (!idle)
                    idle = Field(*stat, "inactive_file");
                used -= std::min(used, idle.value_or(0));
            }
            // Usage over the limit leaves zero; the tightest level wins, so 2 GiB left at the leaf
            // and 1 GiB left above give 1 GiB.
            const std::uint64_t left = *limit > used ? *limit - used : 0;
            room = room ? std::min(*room, left) : left;
        }
        if (below.empty())
            break;
        // Cuts at the last slash: for "/a" it sits at 0, leaving below empty, so the next pass
        // reads top and ends.
        below.erase(below.rfind('/'));
    }
    return room;
}

}  // namespace

std::optional<std::uint64_t> MemoryRoom(const std::string& root)
{
    // One trailing slash is dropped so that paths join as base + "/proc/...": the default "/"
    // becomes "", reading /proc/meminfo itself.
    const std::string base = root.empty() || root.back() != '/' ? root : root.substr(0, root.size() - 1);
    std::optional<std::uint64_t> room;
    // Keeps the smallest figure seen; an absent figure leaves room as it was, so room is empty
    // only when no source yielded a value.
    const auto lower = [&](std::optional<std::uint64_t> other) {
        if (other)
            room = room ? std::min(*room, *other) : *other;
    };
    if (const std::optional<std::string> meminfo = Contents(base + "/proc/meminfo"))
        if (const std::optional<std::uint64_t> kib = Field(*meminfo, "MemAvailable"))
            lower(*kib * 1024);
    const std::optional<std::string> mountinfo = Contents(base + "/proc/self/mountinfo");
    const std::optional<std::string> cgroups = Contents(base + "/proc/self/cgroup");
    if (mountinfo && cgroups) {
        // Both versions are tried, and the lower result counts; a version with no mount or no path
        // adds nothing.
        lower(CgroupRoom(base, *mountinfo, *cgroups, true));
        lower(CgroupRoom(base, *mountinfo, *cgroups, false));
    }
    return room;
}

}  // namespace coffrix
