"""treelist: one line per entry of a tree on disk, to compare two trees.

    treelist.py DIR [--partial]

Each line is "NAME KIND MODE UID:GID MTIME_NS SIZE SHA256|-> TARGET|- [= FIRST]",
sorted by name, the folder itself first as ".": KIND is d, f or l (anything
else by its mode's type letter), a link's line holds its target, and a file
with other names in the tree ends with "= " and the first of them. Two
listings that are equal are trees alike in every way a folder .vlt keeps
but extended attributes and ACLs.

--partial leaves out what a tree loses as it is removed entry by entry --
folders' times and which names share a file -- so that every
line of a partly removed tree is a line of the whole one's listing.
"""

import hashlib
import os
import stat
import sys


def listing(root, partial=False):
    lines = []
    first = {}
    names = []
    for here, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs + files):
            names.append(os.path.join(here, name))
    names.sort()
    for path in [root] + names:
        st = os.lstat(path)
        rel = "." if path == root else os.path.relpath(path, root)
        mode = st.st_mode
        kind = "d" if stat.S_ISDIR(mode) else "f" if stat.S_ISREG(mode) else "l" if stat.S_ISLNK(mode) else "?%o" % stat.S_IFMT(mode)
        when = st.st_mtime_ns
        if stat.S_ISREG(mode):
            with open(path, "rb") as f:
                what = "%d %s" % (st.st_size, hashlib.sha256(f.read()).hexdigest())
        elif stat.S_ISLNK(mode):
            what = "-> %s" % os.readlink(path)
        else:
            what = "-"
            if partial:
                when = "-"
        line = "%s %s %o %d:%d %s %s" % (rel, kind, stat.S_IMODE(mode), st.st_uid, st.st_gid, when, what)
        if stat.S_ISREG(mode) and st.st_nlink > 1 and not partial:
            key = (st.st_dev, st.st_ino)
            if key in first:
                line += " = " + first[key]
            else:
                first[key] = rel
        lines.append(line)
    return lines


def main(argv):
    if len(argv) not in (1, 2) or argv[1:] not in ([], ["--partial"]):
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[0]
    for line in listing(root, argv[1:] == ["--partial"]):
        sys.stdout.buffer.write(os.fsencode(line) + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
