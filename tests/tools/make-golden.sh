#!/usr/bin/env bash
# Regenerates the golden .vlt files that vltgen.py writes, in tests/data/vlt,
# and checks that MANIFEST holds the row of each. Every content comes from a
# fixed seed, so two runs give the same bytes (with the same zlib: another
# zlib version may compress differently, but the rows stay the same).
#
# The older golden files (multi.txt.vlt, single.bin.vlt, empty.vlt,
# oneblock.bin.vlt, truncated/trailing/crc/isize.bin.vlt, nopayload.vlt,
# short.vlt) come from another writer and are never rewritten.
set -euo pipefail

tools=$(cd "$(dirname "$0")" && pwd)
vlt=$(cd "$tools/../data/vlt" && pwd)
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

python3 "$tools/vltgen.py" --self-check

gen() {
    local name=$1
    shift
    python3 "$tools/vltgen.py" "$vlt/$name" "$@" >>"$rows"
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

missing=0
while IFS= read -r row; do
    if ! grep -qxF -- "$row" "$vlt/MANIFEST"; then
        echo "MANIFEST lacks: $row" >&2
        missing=1
    fi
done <"$rows"
exit "$missing"
