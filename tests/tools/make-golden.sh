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

missing=0
while IFS= read -r row; do
    if ! grep -qxF -- "$row" "$vlt/MANIFEST"; then
        echo "MANIFEST lacks: $row" >&2
        missing=1
    fi
done <"$rows"
exit "$missing"
