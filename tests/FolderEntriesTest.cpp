// The rules of a folder's archive, entry by entry: what a restorer lets
// reach the file system and what makes the file damaged.
#include "jobs/FolderEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace coffrix;

namespace {

// One entry as these tests hand it to FolderEntries::Add; only hard links set target, which stays
// empty otherwise.
struct Entry {
    std::string name;
    EntryKind kind;
    std::string target = {};
};

using enum EntryKind;

// These entries must all be accepted in this order, since each one may rely on those before it.
// The list shows that a directory's name may end with or without a slash, that a hard link may
// point at another hard link, that a name may hold a byte outside ASCII, and that "./..." and
// "./.hidden" are not taken for . or .. components.
const std::vector<Entry> kWellFormed = {
    {"./", Directory},
    {"./Docs/", Directory},
    {"./Docs/a.txt", File},
    {"./Docs/hard", HardLink, "./Docs/a.txt"},
    {"./Docs/hard2", HardLink, "./Docs/hard"},
    {"./Docs/inner/", Directory},
    {"./Docs/inner/run.sh", File},
    {"./Docs/no-slash", Directory},
    {"./Docs/no-slash/x", File},
    {"./link", Symlink},
    {std::string("./caf\xe9.txt"), File},
    {"./...", File},
    {"./.hidden", File},
};

}  // namespace

TEST(FolderEntries, AWellFormedTreeKeepsEveryRule)
{
    // A single FolderEntries keeps what it accepted across calls, so every entry is checked
    // against the ones added before it.
    FolderEntries entries;
    for (const Entry& e : kWellFormed)
        EXPECT_EQ(entries.Add(e.name, e.kind, e.target), EntryProblem::None) << e.name;
}

// Each case: a well-formed start, then one entry that breaks a rule.
TEST(FolderEntries, AnEntryThatBreaksARuleIsNamedForIt)
{
    // Each case lists its entries in order, the problem expected for the last one, and a reason
    // that is printed when an expectation fails.
    struct Case {
        std::vector<Entry> entries;
        EntryProblem last;
        const char* why;
    };
    // This is the folder itself as a directory. Every case except the first two starts with it, so
    // its later entries are judged against a valid root.
    const std::vector<Entry> root = {{"./", Directory}};
    // Puts the root in front of the given entries, so a case only spells out what comes after the
    // root.
    auto after = [&](std::vector<Entry> more) {
        std::vector<Entry> all = root;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {{{"./a", File}}, EntryProblem::NotRootFirst, "the folder itself first"},
        {{{"./", File}}, EntryProblem::NotRootFirst, "the folder itself is a directory"},
        {after({{"/etc/passwd", File}}), EntryProblem::BadName, "absolute"},
        {after({{"a", File}}), EntryProblem::BadName, "no leading ./"},
        {after({{"../a", File}}), EntryProblem::BadName, "above the folder"},
        {after({{"./a/", Directory}, {"./a/../b", File}}), EntryProblem::BadName, "a .. component"},
        {after({{"./a/", Directory}, {"./a/./b", File}}), EntryProblem::BadName, "a . component"},
        {after({{"./..", Directory}}), EntryProblem::BadName, "the folder's parent"},
        {after({{"./a/", Directory}, {"./a//b", File}}), EntryProblem::BadName, "an empty component"},
        {after({{"./a/", File}}), EntryProblem::BadName, "a file's name ends with /"},
        {after({{std::string("./a\0b", 5), File}}), EntryProblem::BadName, "a NUL in the name"},
        {after({{"./", Directory}}), EntryProblem::Repeated, "the folder twice"},
        {after({{"./a", File}, {"./a", File}}), EntryProblem::Repeated, "a file twice"},
        {after({{"./a/", Directory}, {"./a", File}}), EntryProblem::Repeated, "a file where a directory was"},
        {after({{"./a/b", File}}), EntryProblem::NoParent, "a file before its directory"},
        {after({{"./a", File}, {"./a/b", File}}), EntryProblem::ParentNotDirectory, "inside a file"},
        {after({{"./l", Symlink}, {"./l/x", File}}), EntryProblem::UnderSymlink, "inside a symbolic link"},
        {after({{"./h", HardLink, "./a"}}), EntryProblem::LinkToMissing, "a link to a name not earlier"},
        {after({{"./h", HardLink, "/etc/shadow"}}), EntryProblem::LinkToMissing, "a link outside the folder"},
        {after({{"./d/", Directory}, {"./h", HardLink, "./d/"}}), EntryProblem::LinkToNonFile, "a link to a directory"},
        {after({{"./l", Symlink}, {"./h", HardLink, "./l"}}), EntryProblem::LinkToNonFile, "a link to a symbolic link"},
        {after({{"./p", Other}}), EntryProblem::UnknownKind, "a FIFO or a device"},
    };
    for (const Case& c : cases) {
        FolderEntries entries;
        // Every entry but the last must be accepted. The test stops at the first one that is not,
        // so a case cannot pass because of an earlier refusal.
        for (std::size_t i = 0; i + 1 < c.entries.size(); ++i)
            ASSERT_EQ(entries.Add(c.entries[i].name, c.entries[i].kind, c.entries[i].target), EntryProblem::None)
                << c.why << ": " << c.entries[i].name;
        const Entry& last = c.entries.back();
        // Only the last entry's problem is compared. For the first case it is "./a", refused as
        // NotRootFirst because no root came before it.
        EXPECT_EQ(entries.Add(last.name, last.kind, last.target), c.last) << c.why;
    }
}

// A refused entry is not remembered: nothing may build on it.
TEST(FolderEntries, NothingBuildsOnARefusedEntry)
{
    FolderEntries entries;
    ASSERT_EQ(entries.Add("./", Directory), EntryProblem::None);
    // The empty component gets this name refused as BadName, so "./a" is never recorded as a
    // directory.
    EXPECT_EQ(entries.Add("./a//", Directory), EntryProblem::BadName);
    // Because "./a" was never recorded, "./a/b" finds no parent and is refused as NoParent, not
    // accepted.
    EXPECT_EQ(entries.Add("./a/b", File), EntryProblem::NoParent);
    // The refused "./a/b" was not remembered either, so a hard link to it points at a missing
    // name.
    EXPECT_EQ(entries.Add("./h", HardLink, "./a/b"), EntryProblem::LinkToMissing);
}
