#!/usr/bin/env bash
# Regenerates the golden .vlt files that vltgen.py writes, in tests/data/vlt,
# and checks that MANIFEST holds the row of each. Every content comes from a
# fixed seed, so two runs give the same bytes (with the same zlib: another
# zlib version may compress differently, but the rows stay the same).
#
# The older golden files (multi.txt.vlt, single.bin.vlt, empty.vlt,
# oneblock.bin.vlt, truncated/trailing/crc/isize.bin.vlt, nopayload.vlt,
# short.vlt) come from another writer and are never rewritten.
#
# vltgen.py needs PyNaCl for the strong files: Debian's python3-nacl, so the
# system's Python is preferred to whichever python3 comes first in PATH.
set -euo pipefail

tools=$(cd "$(dirname "$0")" && pwd)
vlt=$(cd "$tools/../data/vlt" && pwd)
python=$(command -v /usr/bin/python3 || command -v python3)
rows=$(mktemp)
folder_rows=$(mktemp)
trap 'rm -f "$rows" "$folder_rows"' EXIT

"$python" "$tools/vltgen.py" --self-check

gen() {
    local name=$1
    shift
    "$python" "$tools/vltgen.py" "$vlt/$name" "$@" >>"$rows"
}

# One plain member holding 8 MiB (the most a member may hold): 1.5 MiB
# compressed, so a streaming reader gets it in several chunks.
gen big8m.bin.vlt --password 'eight mebibytes, one member' \
    --seed1 271828182845904 --seed2 161803398874989 \
    --content patchy:8M:1 --piece-size 8M --plain

# One plain member holding 8 MiB whose compressed form ends one byte past
# 2 MiB: a streaming reader that looks at it with exactly 2 MiB in hand
# sees a stream that seems to overflow the largest member, and must wait
# for the rest rather than call the file damaged.
gen edge8m.bin.vlt --password 'a member that ends past 2 MiB' \
    --seed1 314159265358979 --seed2 577215664901532 \
    --content edge:8M:2083902+3 --piece-size 8M --plain

# Members with our subfields: CS (the member's size) in every member, CT
# (the source's time) in the first. Text of 560 KiB in pieces of 256 KiB
# makes three members.
text=(--content text:560K:2 --piece-size 256K)

gen ct.txt.vlt --password 'members with their sizes' \
    --seed1 141421356237309 --seed2 173205080756887 "${text[@]}" \
    --mtime 1700000000 --mtime-ns 123456789

# Unknown subfields: "Zz" before CS in every member, "Qx" between CS and CT
# in the first, an empty "Ce" (not ours though it starts with C) after CS
# in the last.
gen subfields.txt.vlt --password 'Größe und Zeit, unbekannt' \
    --seed1 223606797749978 --seed2 264575131106459 "${text[@]}" \
    --mtime 1234567890 --mtime-ns 5 \
    --extra-subfield all:front:Zz:7a7a7a --extra-subfield 0:after-cs:Qx:0102030405 \
    --extra-subfield 2:back:Ce:

# A CS that is wrong while the member is intact: a hint the reader must
# not follow, so every one of these decodes all the same.
gen cs-small.txt.vlt --password 'a size one byte short' \
    --seed1 300000000000017 --seed2 412310562561766 "${text[@]}" \
    --mtime 1600000000 --mtime-ns 1 --cs-value 1:small
gen cs-large.txt.vlt --password 'a size one byte long' \
    --seed1 316227766016838 --seed2 331662479035540 "${text[@]}" \
    --mtime 1600000001 --mtime-ns 999999999 --cs-value 1:large
gen cs-zero.txt.vlt --password 'a size of zero bytes' \
    --seed1 346410161513775 --seed2 360555127546399 "${text[@]}" \
    --mtime 946684800 --mtime-ns 500000000 --cs-value 1:zero
gen cs-pastend.txt.vlt --password 'a size past the end' \
    --seed1 374165738677394 --seed2 387298334620742 "${text[@]}" \
    --mtime 1111111111 --mtime-ns 111111111 --cs-value 1:past-end
gen cs-twomembers.txt.vlt --password 'one size for two members' \
    --seed1 400000000000001 --seed2 412310562561767 "${text[@]}" \
    --mtime 1500000000 --mtime-ns 250000000 --cs-value 0:two-members
# CS with LEN 3 is not our CS: ignored.
gen cs-len3.txt.vlt --password 'three bytes are no size' \
    --seed1 424264068711928 --seed2 435889894354067 "${text[@]}" \
    --mtime 1400000000 --mtime-ns 42 --cs-len 1:3

# A right CS does not vouch for the member: its CRC-32 still decides.
gen cs-crc.txt.vlt --password 'the size is right, the crc not' \
    --seed1 447213595499958 --seed2 458257569495584 "${text[@]}" \
    --mtime 1700000000 --mtime-ns 7 --damage crc:1

# CT with 10^9 nanoseconds is no time: the restored file keeps its own.
gen ct-badns.txt.vlt --password 'nanoseconds out of range' \
    --seed1 469041575982343 --seed2 479583152331272 "${text[@]}" \
    --mtime 1700000000 --mtime-ns 1000000000

# One member of 8 MiB with CS and CT, 1.5 MiB compressed; its time is past
# 2^31 seconds and has the largest nanoseconds there are.
gen big8m-cs.bin.vlt --password 'eight MiB with size and time' \
    --seed1 489897948556636 --seed2 500000000000003 \
    --content patchy:8M:2 --piece-size 8M \
    --mtime 4102444800 --mtime-ns 999999999

# ---------------------------------------------------------------- strong
# Strong files (FORMAT.md section 11), each with a salt of its own. All but
# strong-default.txt.vlt are derived at a low cost (1 or 2 passes over 8 or
# 16 MiB) so that reading them stays quick; the cost is the header's, so a
# reader that assumes one fails on the others.
cheap=(--strong --opslimit 1 --memlimit 8M)
small=(--content text:20K:3 --mtime 1700000000 --mtime-ns 3)

# An empty source: one member with empty content, in one chunk.
gen strong-empty.txt.vlt "${cheap[@]}" --password 'nothing at all, sealed' \
    --salt de94299a1d0a05142e53ded2d79450ba --content empty:0:0 \
    --mtime 1700000000 --mtime-ns 1
# The text of ct.txt.vlt (three members, 147698 bytes compressed): three
# chunks, the last of 16626 bytes, with chunk edges inside members.
gen strong-text.txt.vlt --strong --opslimit 2 --memlimit 16M \
    --password 'three members in three chunks' \
    --salt 521d548c6754179240630f541fbe5405 "${text[@]}" \
    --mtime 1700000000 --mtime-ns 123456789
# A compressed form of exactly 2 x 65536 bytes, so the last chunk is full:
# 130000 bytes of noise make one member of some 130080 bytes (stored
# blocks), and --pad-to fills the rest with an unknown subfield "Zp".
gen strong-full.bin.vlt "${cheap[@]}" --password 'the last chunk is a full one' \
    --salt b2a9a2a9ed8c9f32734be53756f5bc6c --content noise:130000:1 --pad-to 131072 \
    --mtime 1234567890 --mtime-ns 987654321
# 65536 + 1 bytes, made the same way: a last chunk of one byte.
gen strong-onebyte.bin.vlt "${cheap[@]}" --password 'one byte in the last chunk' \
    --salt 2319e557a8272e4f0941b491da5030ac --content noise:65000:2 --pad-to 65537 \
    --mtime 1234567891 --mtime-ns 0

# Passwords beyond Latin-1. The rows hold them as given here; the files are
# made from their NFC form. This one, "Crème brûlée à 20 °C! ünïcödé", is
# written decomposed (NFD: each accent a combining mark after its letter, in
# bytes here so that no editor recomposes it), so a reader must normalise it.
nfd=$(printf 'Cre\xcc\x80me bru\xcc\x82le\xcc\x81e a\xcc\x80 20 \xc2\xb0C! u\xcc\x88ni\xcc\x88co\xcc\x88de\xcc\x81')
gen strong-nfd.txt.vlt --strong --opslimit 2 --memlimit 8M --password "$nfd" \
    --salt d8ed114c4a6a39713276ed40778e41e2 --content text:30K:4 \
    --mtime 1500000000 --mtime-ns 999999999
# A character outside the BMP (four bytes of UTF-8, two UTF-16 units), 43
# characters in all, and a "²" that only a compatibility form would change.
gen strong-emoji.txt.vlt --strong --opslimit 1 --memlimit 16M \
    --password 'a key 🔑 from past the BMP, and x² beside it' \
    --salt 8ca1ce1591e736c4822f40a46680f45a "${small[@]}"

# The cost Coffrix writes: 3 passes over 256 MiB (about a second).
gen strong-default.txt.vlt --strong --password 'the cost Coffrix writes' \
    --salt 984804d9e83850dac171f50a5fd450ea "${small[@]}"

# The cost caps: 16 passes and 8 MiB are the most and the least a reader
# takes; one step past either is damaged, refused before any key is derived.
# The first three carry the MAC of their own cost, so a reader without the
# caps would open them. Ops 0 cannot be derived at all, nor 4 GiB + 1 KiB at
# a test's cost: those two have their cost rewritten after the MAC was made,
# as an edited header would.
gen strong-caps-edge.bin.vlt --strong --opslimit 16 --memlimit 8M --password 'sixteen passes over 8 MiB' \
    --salt 58987adbacd3c395e26cb2e7eaa2bd64 --content noise:1000:3
gen strong-ops17.bin.vlt --strong --opslimit 17 --memlimit 8M --password 'seventeen passes, one too many' \
    --salt 834800aa6ec4704360971fe43f855a6c --content noise:1000:4
gen strong-mem-low.bin.vlt --strong --opslimit 1 --memlimit 8387584 --password '8 MiB less 1 KiB of memory' \
    --salt 605c846117385244081024ef7d2e0d74 --content noise:1000:5
gen strong-ops0.bin.vlt "${cheap[@]}" --password 'no passes at all' \
    --salt c102872688eed3e2daa0ffe9425f1baf --content noise:1000:6 --damage cost:0:8M
gen strong-mem-high.bin.vlt "${cheap[@]}" --password '4 GiB and 1 KiB of memory' \
    --salt 1a8ea83cf1f37b3cacc39249a0473b8a --content noise:1000:7 --damage cost:1:4294968320

# Version 0 is a newer Coffrix's file, refused before the rest of the
# header is read. The two files of version 2 here were made before version
# 2 existed, with members behind the header; to a reader of version 2 they
# are damaged files: members where frames belong, and a header cut short
# after its version byte.
gen strong-v2.bin.vlt "${cheap[@]}" --version 2 --form members \
    --password 'from a newer Coffrix' \
    --salt cb18144b514eb73379251bd6d7adcd07 --content noise:1000:8
gen strong-v2-short.bin.vlt "${cheap[@]}" --version 2 --form members \
    --password 'nine bytes of a newer file' \
    --salt 211d183253c89e814b7b7f6f188651cf --content noise:1000:9 --damage cut:9
gen strong-v0.bin.vlt "${cheap[@]}" --version 0 --password 'version zero is not one' \
    --salt 8215958a8cfe6baf81405ad45ee407a0 --content noise:1000:10

# The header: a MAC with one bit changed reads as a wrong password (the
# chunks would open); a header one byte short, and a header with no payload
# after it, are damaged.
gen strong-mac.txt.vlt "${cheap[@]}" --password 'a bit of the MAC changed' \
    --salt 9893332aeff669ed65ec31df1a229990 "${small[@]}" --damage mac
gen strong-header-cut.vlt "${cheap[@]}" --password 'a header one byte short' \
    --salt 84fffcefffb1e65e62989f696b236804 "${small[@]}" --damage cut:68
gen strong-no-payload.vlt "${cheap[@]}" --password 'a header and nothing else' \
    --salt 3a6a189f7eea20661b68080c053c8f93 "${small[@]}" --damage cut:69

# The chunks. Here each of three members is padded to exactly 65536 bytes
# (patchy content in pieces of 256 KiB: some 50200 bytes compressed, then
# an unknown subfield), so every chunk holds one whole member, and a reader
# that let a chunk pass out of its place would still decode a whole stream:
# only the chunks' nonces refuse these. The well-formed file, then the same
# without its last chunk (the file ends at a chunk edge), with the middle
# chunk sealed as the last, with the first two exchanged, and with a bit
# changed at byte 1000 of the middle chunk, inside the padding, where no
# gzip check would see it.
aligned=(--content patchy:768K:3 --piece-size 256K --pad-members 64K --mtime 1700000000 --mtime-ns 64)
gen strong-aligned.bin.vlt "${cheap[@]}" --password 'a member in every chunk' \
    --salt 6c1c5b8fd2f5b0a34e4e1d7f8a0b3c21 "${aligned[@]}"
gen strong-drop-last.bin.vlt "${cheap[@]}" --password 'the last chunk dropped' \
    --salt 86a1863ae9b0755a04365bcb95d64de5 "${aligned[@]}" --damage drop-last
gen strong-last-middle.bin.vlt "${cheap[@]}" --password 'the middle chunk sealed as last' \
    --salt 4b1e0a27c974552492f95d9d62102ec1 "${aligned[@]}" --damage last-at:1
gen strong-swap.bin.vlt "${cheap[@]}" --password 'the first two chunks exchanged' \
    --salt db63785417c4527eb4070c9c971929b6 "${aligned[@]}" --damage swap:0:1
gen strong-flip.bin.vlt "${cheap[@]}" --password 'a bit of the middle chunk changed' \
    --salt 8bb84804074596269f1e4a2d076efacb "${aligned[@]}" --damage flip:1:1000
# strong-full.bin.vlt's compressed form with one byte after its last
# chunk, and with an empty last chunk after its two full ones: every chunk
# opens, as a writer that kept the classic always-present last block would
# seal them, yet an empty last chunk may follow no other.
gen strong-append.bin.vlt "${cheap[@]}" --password 'one byte after the last chunk' \
    --salt 447d8f9baa7c7feef60dd2334b1de0ae --content noise:130000:1 --pad-to 131072 \
    --mtime 1234567890 --damage append:00
gen strong-empty-last.bin.vlt "${cheap[@]}" --password 'an empty last chunk after full ones' \
    --salt f115840a11a179cfdbdfd8d11eff05cd --content noise:130000:1 --pad-to 131072 \
    --mtime 1234567890 --damage empty-last

# Chunks that open to a damaged compressed form: no member at all (one
# empty chunk), and a byte after the last member.
gen strong-no-members.vlt "${cheap[@]}" --password 'an empty chunk and no member' \
    --salt e05f6ad60c4565f12534b42f24e8bf1c "${small[@]}" --damage no-members
gen strong-trailing.txt.vlt "${cheap[@]}" --password 'a byte after the last member' \
    --salt 8073f847d51299214dba26f28bc90e6b "${small[@]}" --damage trailing:00

# ---------------------------------------------------------------- version 2
# Strong version 2 (FORMAT.md section 12): the same header and chunks, and
# zstd frames behind them, made with Python's zstandard at level 3. Their
# rows follow the line "# version 2" in MANIFEST.
v2=("${cheap[@]}" --version 2)
small2=(--content text:20K:11 --mtime 1700000000 --mtime-ns 20)
# Two data frames of numbered lines (pieces of 256 KiB), for damage that
# sits between them or in the second.
two=(--content lines:300K:0 --piece-size 256K --mtime 1700000000 --mtime-ns 22)

# Sources at the edges: empty (one frame with empty content), one byte,
# a chunk's worth and a byte more.
gen v2-empty.txt.vlt "${v2[@]}" --password 'version two, nothing in it' \
    --salt a23c19954b77819c689b1cb51d18f7c6 --content empty:0:0 --mtime 1700000000 --mtime-ns 2
gen v2-one.bin.vlt "${v2[@]}" --password 'version two, one byte' \
    --salt 87d31eba7580d0c5d9d52772a2da934f --content noise:1:21 --mtime 1 --mtime-ns 0
gen v2-64k.txt.vlt "${v2[@]}" --password 'version two, 65536 bytes' \
    --salt 0a5ede1e2791037dbeaf280133ee0e93 --content text:64K:22 --mtime 1700000064 --mtime-ns 64
gen v2-64k1.txt.vlt "${v2[@]}" --password 'version two, 65537 bytes' \
    --salt 954e0c02d636f0396f6c3c644e8ed0d2 --content text:65537:23 --mtime 1700000065 --mtime-ns 537

# Compressed forms at the chunk edges: 65000 bytes of noise make a frame of
# raw blocks a little longer, and an unknown record "Zp" in the facts frame
# makes the form 65535, 65536 and 65537 bytes long: the frame ends a byte
# before the first chunk's end, at it, and with its last byte alone in a
# second chunk.
edge=(--content noise:65000:24 --mtime 1234567890 --mtime-ns 987654321)
gen v2-chunk-less.bin.vlt "${v2[@]}" --password 'a chunk less one byte' \
    --salt 5337777dc69a58fc6bf1ff8e7b57b7bb "${edge[@]}" --pad-to 65535
gen v2-chunk.bin.vlt "${v2[@]}" --password 'exactly one full chunk' \
    --salt 3194c13bc5d436a0e9788e1953699d2f "${edge[@]}" --pad-to 65536
gen v2-chunk-more.bin.vlt "${v2[@]}" --password 'one byte in a second chunk' \
    --salt 7e96fb473df393a7aa9b6b4f1bc82bf5 "${edge[@]}" --pad-to 65537

# Frame edges: two pieces of 256 KiB exactly, and a byte more (a third
# frame of one byte); the largest frame there may be (8 MiB) and a byte
# more, several MiB in all.
gen v2-frames.txt.vlt "${v2[@]}" --password 'two frames, two whole pieces' \
    --salt 61c9b486e77ba9c525a7a5acc260619e --content lines:512K:0 --piece-size 256K \
    --mtime 1600000000 --mtime-ns 512
gen v2-frames-past.txt.vlt "${v2[@]}" --password 'three frames, the last of one byte' \
    --salt 437730843c85324425c2e57923260de3 --content lines:524289:0 --piece-size 256K \
    --mtime 1600000001 --mtime-ns 513
gen v2-big8m.bin.vlt "${v2[@]}" --password 'the largest frame and one byte more' \
    --salt 9fdea0c66c22a0f0a56d2f5a61fbab29 --content blocks:8388609:0 --piece-size 8M \
    --mtime 4102444800 --mtime-ns 999999999

# The facts frame: unknown records before, between and after ours (one of
# them empty), read past; a second CT, CK (a kind no reader knows) and CZ
# after ours, where the first of each counts; a CK this reader does not
# know, which a newer Coffrix wrote.
gen v2-records.txt.vlt "${v2[@]}" --password 'records this reader skips' \
    --salt 4546f1158bf1928bac256ef3528b4a8e "${small2[@]}" \
    --record front:Zz:7a7a7a --record back:Qx:0102030405 --record back:Ce:
gen v2-twice.txt.vlt "${v2[@]}" --password 'the first record of a kind counts' \
    --salt 7fa48d83e9df8729113d833cece0fc1c "${small2[@]}" \
    --record back:CT:010000000000000002000000 --record back:CK:09 --record back:CZ:0100000000000000
gen v2-kind9.txt.vlt "${v2[@]}" --password 'a kind of content from a newer Coffrix' \
    --salt 2ec3b180d48a7a0966715b3c2242b58c "${small2[@]}" --kind 9
# Version 3: no reader knows it yet.
gen v3.bin.vlt "${cheap[@]}" --version 3 --password 'from a newer Coffrix still' \
    --salt 93f9f89ab9812e83c13060cf108c9925 --content noise:1000:25

# Damaged compressed forms, each refused whatever the rest holds: a frame
# that says a byte more than it holds, a bad checksum in the second frame,
# a skippable frame and the facts frame between the frames, no facts frame,
# a dictionary ID, no content size, a content size of 8 MiB and a byte, no
# checksum, a window of 16 MiB, a byte after the last frame, the last frame
# cut short, no data frame, and a record running past the facts frame's
# length (30 of its 33 bytes).
gen v2-size-lie.txt.vlt "${v2[@]}" --password 'a frame that says a byte more' \
    --salt 2f6a699925f14abf38ed02dfc9a0afa8 "${two[@]}" --damage frame-size:0:1
gen v2-checksum.txt.vlt "${v2[@]}" --password 'a bad checksum in the second frame' \
    --salt 0ee9eca720d7d2a826543b76d35703c7 "${two[@]}" --damage frame-checksum:1
gen v2-skippable.txt.vlt "${v2[@]}" --password 'a skippable frame between frames' \
    --salt 27ef2ee4b6a8663cf764e5dc79ecebf3 "${two[@]}" --damage skippable:0
gen v2-facts-late.txt.vlt "${v2[@]}" --password 'the facts frame between frames' \
    --salt c5071846a5ea928a7c69270a0a249b2f "${two[@]}" --damage facts-after:0
gen v2-no-facts.txt.vlt "${v2[@]}" --password 'no facts frame at all' \
    --salt c43fe6e16e543a8827458a67b23b40fe "${small2[@]}" --damage no-facts
gen v2-dict-id.txt.vlt "${v2[@]}" --password 'a frame with a dictionary ID' \
    --salt f11af881b34e681e888719a844c7e38f "${small2[@]}" --damage dict-id:0
gen v2-no-size.txt.vlt "${v2[@]}" --password 'a frame without its content size' \
    --salt e919abef5d13bd9e28520e244c76e4ae "${small2[@]}" --damage no-content-size:0
gen v2-size-over.txt.vlt "${v2[@]}" --password 'a content size past 8 MiB' \
    --salt 63f3da0ecd3c427b5d60ab5b53c51973 "${small2[@]}" --damage content-size:0:8388609
gen v2-no-checksum.txt.vlt "${v2[@]}" --password 'a frame without a checksum' \
    --salt c24cd086c3cb1b8e312c53718744e45e "${small2[@]}" --damage no-checksum:0
gen v2-window.txt.vlt "${v2[@]}" --password 'a window of 16 MiB' \
    --salt 9fc369c66fb9e8dd9f0e11e71dd30583 "${small2[@]}" --damage window:0:24
gen v2-trailing.txt.vlt "${v2[@]}" --password 'a byte after the last frame' \
    --salt 474e3920f05575b011d2a6242e2868c8 "${two[@]}" --damage trailing:00
gen v2-truncated.txt.vlt "${v2[@]}" --password 'the last frame cut short' \
    --salt 51138fcee0700fbf2a501edb802cc0c2 "${two[@]}" --damage truncate:1
gen v2-no-frames.vlt "${v2[@]}" --password 'facts and no data frame' \
    --salt 9d90a9b55a938b5f3edbf4688f2715a0 "${small2[@]}" --damage no-members
gen v2-record-past.txt.vlt "${v2[@]}" --password 'a record past the facts frame' \
    --salt f4224c789f6464b4cb0358dbe7f19549 "${small2[@]}" --facts-length 30

# ------------------------------------------------------------------ folders
# Folders (FORMAT.md, "Folders"): strong version 2 files whose frames hold
# the pax archive of a tree (tests/tools/vltfolders.py builds each from a
# recipe, not from a disk), with CK 1 and the folder's time. Their rows are
# in FOLDERS. Well-formed trees: every kind of entry, metadata (extended
# attributes, ACLs, a long name, a name that is not UTF-8, set-ID bits),
# files with holes, and a folder with nothing in it.
genf() {
    local name=$1
    shift
    "$python" "$tools/vltgen.py" "$vlt/$name" "${cheap[@]}" --version 2 "$@" >>"$folder_rows"
}
genf tree-basic.vlt --password 'a folder of every kind' \
    --salt 3b0f4a7e51c2d9e8a6b7c8d9e0f1a2b3 --content tree:basic
genf tree-meta.vlt --password 'attributes, ACLs and odd names' \
    --salt 9c8b7a6f5e4d3c2b1a09f8e7d6c5b4a3 --content tree:meta
genf tree-sparse.vlt --password 'files that are mostly holes' \
    --salt 0f1e2d3c4b5a69788796a5b4c3d2e1f0 --content tree:sparse
genf tree-empty.vlt --password 'a folder with nothing in it' \
    --salt 5a5a5a5a0f0f0f0fa5a5a5a5f0f0f0f0 --content tree:empty
# Trees whose frames are whole but whose archive breaks one rule each: a
# reader refuses them as damaged before it names anything into place.
damaged_trees=(dotdot dot absolute empty-component no-prefix repeated orphan parent-is-file
               link-forward link-to-dir under-symlink fifo no-end trailing)
n=0
for tree in "${damaged_trees[@]}"; do
    n=$((n + 1))
    genf "tree-bad-$tree.vlt" --password "a tree that breaks a rule: $tree" \
        --salt "$(printf '%032x' $((0x7ee0000 + n)))" --content "tree:$tree"
done

missing=0
while IFS= read -r row; do
    if ! grep -qxF -- "$row" "$vlt/MANIFEST"; then
        echo "MANIFEST lacks: $row" >&2
        missing=1
    fi
done <"$rows"
while IFS= read -r row; do
    if ! grep -qxF -- "$row" "$vlt/FOLDERS"; then
        echo "FOLDERS lacks: $row" >&2
        missing=1
    fi
done <"$folder_rows"
exit "$missing"
