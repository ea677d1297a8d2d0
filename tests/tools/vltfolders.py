"""vltfolders: the pax archives that vltgen.py puts in folder .vlt files.

Written from docs/FORMAT.md's folder rules alone, with Python's tarfile for
the ustar blocks and pax extended headers. Each tree is a recipe of entries
built here, not read from a disk, so that one recipe always gives the same
bytes on any machine: names, modes, owners, times to the nanosecond,
extended attributes, ACLs, links and holes are all stated.

    archive(NAME) -> (archive bytes, outcome, root mtime, listing)

The outcome is what a folder reader must make of the archive: "success",
or "damaged" for the trees that break a rule on purpose. The listing is one
line per entry of a well-formed tree, "KIND MODE NAME [TARGET]", the form
vltgen.py's self-check compares with what tarfile reads back.
"""

import hashlib
import io
import tarfile

BLOCK = 512
OWNER = dict(uid=1000, gid=1000, uname="coffrix", gname="coffrix")
# ACLs in the text form acl_to_text gives, each agreeing with its entry's
# mode (the mask is the mode's group bits).
ACL_SHARED = "user::rwx\nuser:1001:r-x\ngroup::r-x\nmask::rwx\nother::---\n"
ACL_NOTES = "user::rw-\nuser:1001:r--\ngroup::r--\nmask::r--\nother::---\n"
ACL_DEFAULT = "user::rwx\ngroup::r-x\nother::---\n"


def _bytes(name, size):
    return hashlib.shake_256(("folder:%s" % name).encode()).digest(size)


def _info(name, kind, mode, mtime, **fields):
    """A TarInfo for NAME (a str; bytes that are not UTF-8 go in as
    surrogates) with its mtime to the nanosecond in a pax record."""
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    seconds, nanos = mtime
    info.mtime = seconds
    info.pax_headers = {"mtime": "%d.%09d" % (seconds, nanos)}
    for key, value in OWNER.items():
        setattr(info, key, value)
    for key, value in fields.items():
        if key == "pax":
            info.pax_headers.update(value)
        else:
            setattr(info, key, value)
    return info


def _dir(name, mode=0o755, mtime=(1700000000, 0), **fields):
    return _info(name, tarfile.DIRTYPE, mode, mtime, **fields), None


def _file(name, data, mode=0o644, mtime=(1700000000, 0), **fields):
    info = _info(name, tarfile.REGTYPE, mode, mtime, **fields)
    info.size = len(data)
    return info, data


def _symlink(name, target, mtime=(1700000000, 0)):
    return _info(name, tarfile.SYMTYPE, 0o777, mtime, linkname=target), None


def _hardlink(name, target, mode=0o644, mtime=(1700000000, 0)):
    return _info(name, tarfile.LNKTYPE, mode, mtime, linkname=target), None


def _sparse(name, regions, realsize, mode=0o644, mtime=(1700000000, 0)):
    """A file with holes in pax sparse form 1.0: the name in
    GNU.sparse.name, the ustar name under GNUSparseFile.0/, and the data
    led by its map (the count of regions, then each offset and length, a
    decimal number to a line, padded with zeros to a block)."""
    head, _, base = name.rpartition("/")
    lines = [str(len(regions))] + ["%d\n%d" % (off, length) for off, length in regions]
    smap = ("\n".join(lines) + "\n").encode()
    smap += bytes(-len(smap) % BLOCK)
    data = b"".join(_bytes("%s@%d" % (name, off), length) for off, length in regions)
    info = _info(head + "/GNUSparseFile.0/" + base, tarfile.REGTYPE, mode, mtime,
                 pax={"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": name,
                      "GNU.sparse.realsize": str(realsize)})
    info.size = len(smap) + len(data)
    return info, smap + data


def _fifo(name):
    return _info(name, tarfile.FIFOTYPE, 0o644, (1700000000, 0)), None


ROOT_TIME = (1700000000, 123456789)


def _basic():
    """Every kind, nested, in the order a writer walks: each directory before
    what it holds, names of one directory in byte order."""
    text = b"".join(b"line %d of a folder's file\n" % i for i in range(2000))
    return [
        _dir("./", 0o750, ROOT_TIME),
        _dir("./Docs/", 0o700, (1700000100, 5)),
        _file("./Docs/a.txt", text, 0o600, (1700000200, 999999999)),
        _file("./Docs/b.bin", _bytes("b.bin", 70000), 0o644, (1500000000, 1)),
        _file("./Docs/empty", b"", 0o400, (1600000000, 0)),
        _hardlink("./Docs/hard", "./Docs/a.txt", 0o600, (1700000200, 999999999)),
        _dir("./Docs/inner/", 0o755, (1700000300, 300)),
        _file("./Docs/inner/run.sh", b"#!/bin/sh\necho golden\n", 0o755, (1700000301, 0)),
        _dir("./Empty/", 0o711, (1700000400, 0)),
        _symlink("./link", "Docs/a.txt", (1700000500, 500)),
        _symlink("./outside", "../elsewhere/x", (1700000501, 0)),
        _file("./z", b"last", 0o644, (1700000600, 0)),
    ]


def _meta():
    """What the metadata rules keep: extended attributes, ACLs (access and
    default), a long name (a pax path), a name that is not UTF-8
    (hdrcharset=BINARY) and the set-ID and sticky bits."""
    long_dir = "./" + "a-rather-long-folder-name-" * 4 + "/"
    return [
        _dir("./", 0o755, ROOT_TIME, pax={"SCHILY.acl.default": ACL_DEFAULT}),
        _dir("./Shared/", 0o1770, (1700000010, 10),
             pax={"SCHILY.acl.access": ACL_SHARED, "SCHILY.acl.default": ACL_DEFAULT}),
        _file("./Shared/notes", b"with attributes\n", 0o640, (1700000011, 11),
              pax={"SCHILY.xattr.user.comment": "kept as written",
                   "SCHILY.xattr.user.empty": "",
                   "SCHILY.acl.access": ACL_NOTES}),
        _dir(long_dir, 0o755, (1700000013, 13)),
        _file(long_dir + "and-a-file-whose-whole-path-is-longer-than-a-ustar-name-holds.txt",
              b"long\n", 0o644, (1700000014, 14)),
        _file("./caf\udce9.txt", b"a Latin-1 name\n", 0o644, (1700000012, 12)),
        _file("./setid", b"#!/bin/sh\n", 0o6755, (1700000015, 15)),
    ]


def _sparse_tree():
    """A file of 3 MiB with data at its start, middle and end and holes
    between, and one that is a hole all through."""
    mib = 1 << 20
    return [
        _dir("./", 0o755, ROOT_TIME),
        _sparse("./disk.img", [(0, 4096), (mib + 512, 8192), (3 * mib - 100, 100)], 3 * mib, 0o600,
                (1700000020, 20)),
        _sparse("./hole", [(4 * mib, 0)], 4 * mib, 0o644, (1700000021, 21)),
    ]


def _empty():
    return [_dir("./", 0o700, ROOT_TIME)]


def _root():
    return _dir("./", 0o755, ROOT_TIME)


def _one(name="./a", data=b"a\n"):
    return _file(name, data, 0o644)


# Trees that break one rule each: a folder reader refuses every one before
# it names anything into place.
DAMAGED = {
    "dotdot": lambda: [_root(), _dir("./a/"), _one("./a/../b")],
    "dot": lambda: [_root(), _dir("./a/"), _one("./a/./b")],
    "absolute": lambda: [_root(), _one("/etc/coffrix-golden")],
    "empty-component": lambda: [_root(), _dir("./a/"), _one("./a//b")],
    "no-prefix": lambda: [_root(), _one("plain-name")],
    "repeated": lambda: [_root(), _one("./a"), _one("./a", b"again\n")],
    "orphan": lambda: [_root(), _one("./missing/b")],
    "parent-is-file": lambda: [_root(), _one("./a"), _one("./a/b")],
    "link-forward": lambda: [_root(), _hardlink("./a", "./b"), _one("./b")],
    "link-to-dir": lambda: [_root(), _dir("./d/"), _hardlink("./h", "./d/")],
    "under-symlink": lambda: [_root(), _symlink("./l", "/tmp"), _one("./l/x")],
    "fifo": lambda: [_root(), _fifo("./pipe")],
    "no-end": lambda: [_root(), _one()],
    "trailing": lambda: [_root(), _one()],
}

TREES = {"basic": _basic, "meta": _meta, "sparse": _sparse_tree, "empty": _empty}


def _huge_sparse():
    """A 4 GiB file with a block of data at each end and a hole between."""
    gib = 1 << 30
    return [_root(), _sparse("./big", [(0, 4096), (4 * gib - 4096, 4096)], 4 * gib, 0o600, (1700000030, 30))]


def _revisits():
    """A well-formed tree in an order no writer here makes: a folder filled
    after another has come between, a hard link to a file two folders away,
    and names in UTF-8."""
    return [
        _root(),
        _dir("./a/", 0o500, (1700000040, 40)),
        _dir("./a/deep/", 0o755, (1700000041, 41)),
        _dir("./\u00e9t\u00e9/", 0o755, (1700000042, 42)),
        _file("./\u00e9t\u00e9/\u00fcber.txt", b"utf-8\n", 0o644, (1700000043, 43)),
        _file("./a/deep/x", b"x\n", 0o444, (1700000044, 44)),
        _hardlink("./\u00e9t\u00e9/x-again", "./a/deep/x", 0o444, (1700000044, 44)),
        _file("./a/y", b"y\n", 0o644, (1700000045, 45)),
    ]


DEEP_LEVELS = 200
DEEP_NAME = "level-" + "d" * 19  # 25 bytes: 200 levels make a path past PATH_MAX


def _deep():
    """200 folders one inside the other, their path longer than PATH_MAX,
    a file at the bottom, and a hard link to it at the top."""
    entries = [_root()]
    path = "."
    for _ in range(DEEP_LEVELS):
        path += "/" + DEEP_NAME
        entries.append(_dir(path + "/", 0o755, (1700000050, 50)))
    entries.append(_file(path + "/leaf", b"at the bottom\n", 0o644, (1700000051, 51)))
    entries.append(_hardlink("./top-link", path + "/leaf", 0o644, (1700000051, 51)))
    return entries


# Trees the restoring tests write for themselves: no golden file holds them.
EXTRA = {"huge-sparse": _huge_sparse, "revisits": _revisits, "deep": _deep}


def _write(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT, encoding="utf-8",
                      errors="surrogateescape") as tar:
        for info, data in entries:
            tar.addfile(info, None if data is None else io.BytesIO(data))
    archive = out.getvalue()
    # tarfile pads to 10 KiB records; the archive ends with its two zero
    # blocks, as a streaming writer leaves it.
    end = len(archive)
    while end >= BLOCK and archive[end - BLOCK:end] == bytes(BLOCK):
        end -= BLOCK
    return archive[:end] + bytes(2 * BLOCK)


def _listing(archive):
    lines = []
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:", encoding="utf-8",
                      errors="surrogateescape") as tar:
        for m in tar:
            kind = {tarfile.DIRTYPE: "d", tarfile.REGTYPE: "f", tarfile.SYMTYPE: "l",
                    tarfile.LNKTYPE: "h"}.get(m.type, "?")
            line = "%s %04o %s" % (kind, m.mode, m.name)
            if m.issym() or m.islnk():
                line += " " + m.linkname
            if m.sparse is not None:
                line += " sparse %d" % m.size
            lines.append(line)
    return lines


def archive(name):
    """(archive bytes, outcome, root mtime, listing) of the recipe NAME."""
    if name in TREES:
        entries = TREES[name]()
        # Depth first, each directory's names in byte order: the order of
        # the names' lists of components, compared as bytes.
        keys = [tuple(c.encode("utf-8", "surrogateescape")
                      for c in info.pax_headers.get("GNU.sparse.name", info.name).split("/")[1:] if c)
                for info, _ in entries]
        assert keys == sorted(keys) and len(set(keys)) == len(keys), "tree %s is out of order" % name
        data = _write(entries)
        return data, "success", ROOT_TIME, _listing(data)
    if name in EXTRA:
        data = _write(EXTRA[name]())
        return data, "success", ROOT_TIME, _listing(data)
    if name not in DAMAGED:
        raise ValueError("no tree named %s (trees: %s; damaged: %s; extra: %s)"
                         % (name, ", ".join(TREES), ", ".join(DAMAGED), ", ".join(EXTRA)))
    data = _write(DAMAGED[name]())
    if name == "no-end":
        data = data[:-2 * BLOCK]
    elif name == "trailing":
        data += b"\x01" + bytes(BLOCK - 1)
    return data, "damaged", ROOT_TIME, None


# --- A restored tree against its recipe -----------------------------------

_ACL_TAGS = {0x01: "user", 0x02: "user", 0x04: "group", 0x08: "group", 0x10: "mask", 0x20: "other"}
_ACL_SORT = {"user": 0, "group": 2, "mask": 4, "other": 5}


def _acl_text(path, which):
    """The ACL of PATH (access or default) in acl_to_text's long form, with
    numeric qualifiers, from its system.posix_acl_* attribute; None when it
    has none beyond its mode."""
    import os
    import struct
    try:
        raw = os.getxattr(path, "system.posix_acl_" + which, follow_symlinks=False)
    except OSError:
        return None
    lines = []
    for off in range(4, len(raw), 8):
        tag, perm, qual = struct.unpack_from("<HHI", raw, off)
        named = tag in (0x02, 0x08)
        rights = "".join(c if perm & bit else "-" for c, bit in (("r", 4), ("w", 2), ("x", 1)))
        lines.append("%s:%s:%s" % (_ACL_TAGS[tag], qual if named else "", rights))
    return "".join(line + "\n" for line in lines)


def _acl_normal(text):
    """An ACL's text with its entries in the kernel's order."""
    entries = [line for line in text.split("\n") if line]
    def key(line):
        tag, qual, _ = line.split(":")
        return (_ACL_SORT[tag] + (1 if qual else 0), int(qual) if qual else -1)
    return "".join(line + "\n" for line in sorted(entries, key=key))


def check(name, root, as_root=None):
    """What differs between the folder ROOT and the tree NAME as its recipe
    states it: kinds, content, holes, modes, owners (when restored as root),
    times to the nanosecond, extended attributes, ACLs, link targets and hard
    links, and nothing more or less. A list of sentences; empty when it is
    exact. Restored by an ordinary user (AS_ROOT false; by default, whoever
    runs this), modes lose their set-ID bits and owners are not compared."""
    import os
    import stat
    entries = (TREES.get(name) or EXTRA[name])()
    root = os.fsencode(root)
    if as_root is None:
        as_root = os.geteuid() == 0
    problems = []
    inodes = {}
    seen = set()
    for info, data in entries:
        stored = info.pax_headers.get("GNU.sparse.name", info.name)
        rel = stored[2:].rstrip("/")
        seen.add(rel)
        path = os.path.join(root, rel.encode("utf-8", "surrogateescape")) if rel else root
        say = lambda what: problems.append("%s: %s" % (stored, what))
        try:
            st = os.lstat(path)
        except OSError as e:
            say("missing (%s)" % e)
            continue
        kind = {tarfile.DIRTYPE: stat.S_ISDIR, tarfile.REGTYPE: stat.S_ISREG, tarfile.SYMTYPE: stat.S_ISLNK,
                tarfile.LNKTYPE: stat.S_ISREG}[info.type]
        if not kind(st.st_mode):
            say("of kind %o" % stat.S_IFMT(st.st_mode))
            continue
        if info.type == tarfile.LNKTYPE:
            target = inodes.get(info.linkname[2:])
            if target != (st.st_dev, st.st_ino):
                say("not a hard link to %s" % info.linkname)
            continue
        inodes[rel] = (st.st_dev, st.st_ino)
        if info.type == tarfile.SYMTYPE:
            if os.readlink(path) != info.linkname.encode("utf-8", "surrogateescape"):
                say("a link to %r" % os.readlink(path))
        else:
            mode = info.mode if as_root else info.mode & 0o1777
            if stat.S_IMODE(st.st_mode) != mode:
                say("mode %04o, not %04o" % (stat.S_IMODE(st.st_mode), mode))
        if as_root and (st.st_uid, st.st_gid) != (info.uid, info.gid):
            say("owned by %d:%d" % (st.st_uid, st.st_gid))
        seconds, nanos = (int(x) for x in info.pax_headers["mtime"].split("."))
        if st.st_mtime_ns != seconds * 10**9 + nanos:
            say("modified at %d ns" % st.st_mtime_ns)
        if info.type == tarfile.SYMTYPE:
            continue
        wanted = {k[len("SCHILY.xattr."):]: v.encode("utf-8", "surrogateescape")
                  for k, v in info.pax_headers.items() if k.startswith("SCHILY.xattr.")}
        have = {a: os.getxattr(path, a) for a in os.listxattr(path) if a.startswith("user.")}
        if have != wanted:
            say("extended attributes %r" % have)
        for which in ("access", "default"):
            stored_acl = info.pax_headers.get("SCHILY.acl." + which)
            got = _acl_text(path, which)
            if (stored_acl and _acl_normal(stored_acl)) != got and (stored_acl or got):
                say("%s ACL %r" % (which, got))
        if info.type == tarfile.REGTYPE:
            if "GNU.sparse.realsize" in info.pax_headers:
                size = int(info.pax_headers["GNU.sparse.realsize"])
                lines = data.split(b"\n")
                count = int(lines[0])
                regions = [(int(lines[1 + 2 * i]), int(lines[2 + 2 * i])) for i in range(count)]
                stored_bytes = sum(length for _, length in regions)
                if st.st_blocks * 512 > stored_bytes + 64 * 1024:
                    say("%d blocks: its holes were filled" % st.st_blocks)
                with open(path, "rb") as f:
                    for off, length in regions:
                        f.seek(off)
                        if f.read(length) != _bytes("%s@%d" % (stored, off), length):
                            say("other bytes at %d" % off)
                if st.st_size != size:
                    say("%d bytes long, not %d" % (st.st_size, size))
            else:
                with open(path, "rb") as f:
                    if f.read() != data:
                        say("other content")
    for here, dirs, files in os.walk(root):
        for n in dirs + files:
            rel = os.path.relpath(os.path.join(here, n), root).decode("utf-8", "surrogateescape")
            if rel not in seen:
                problems.append("%s: not in the tree" % rel)
    return problems


def main(argv):
    """archive NAME OUT: the archive of tree NAME into OUT.
    check NAME DIR [--ordinary]: compares the restored DIR with tree NAME's
    recipe (as an ordinary user restores it, with --ordinary); prints what
    differs and fails if anything does."""
    import sys
    if len(argv) == 3 and argv[0] == "archive":
        with open(argv[2], "wb") as out:
            out.write(archive(argv[1])[0])
        return 0
    if len(argv) in (3, 4) and argv[0] == "check" and argv[3:] in ([], ["--ordinary"]):
        problems = check(argv[1], argv[2], False if argv[3:] else None)
        for line in problems:
            print(line)
        return 1 if problems else 0
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
