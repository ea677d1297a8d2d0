#!/usr/bin/env bash
# Kills coffrix-bench with SIGKILL at points spread over the encryption and
# the decryption of a folder, and checks after every kill that the tree is
# whole somewhere:
#
# - encryption: the tree as it was (every entry, its type, mode, time,
#   link target, hard links), or a complete DIR.vlt that decrypts to it --
#   never neither. Beside a complete .vlt the tree may be partly removed
#   (the removal goes entry by entry once the .vlt is named): what is left
#   of it is then as it was. Nothing else is left beside them.
# - decryption: the .vlt as it was, or the complete tree under DIR, or both.
#   A scratch folder ".DIR.XXXXXX" may be left, and only beside an intact
#   .vlt; DIR never holds part of the tree.
#
#   crash_kill_folder.sh COFFRIX-BENCH TOOLS [KILLS-PER-JOB] [FILES]
set -u
BENCH=$(realpath "$1")
TOOLS=$(realpath "$2")
KILLS=${3:-8}
FILES=${4:-250}
[ "$KILLS" -ge 3 ] || { echo "at least 3 kills per job" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'crash test password\n' >pass
mkdir original job check
failures=0 landed=0 scratchLeft=0 partlyRemoved=0 both=0
quick=(--cost 1:8)
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
treelist() { /usr/bin/python3 "$TOOLS/treelist.py" "$@"; }

# FILES files of text and random bytes in nested folders (some 4 MB), an
# empty file, an empty folder, a symbolic link and a hard link.
/usr/bin/python3 - original/tree "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [b"alpha", b"beta", b"gamma", b"delta", b"kappa", b"sigma", b"omega", b"\n"]
for i in range(count):
    folder = os.path.join(root, "d%d" % (i % 7), "e%d" % (i % 3))
    os.makedirs(folder, exist_ok=True)
    size = rng.choice([100, 1000, 4000, 9000, 30000])
    if i % 10 == 0:
        data = rng.randbytes(size)
    else:
        data = b" ".join(rng.choice(words) for _ in range(size // 5))
    with open(os.path.join(folder, "f%03d.txt" % i), "wb") as f:
        f.write(data)
with open(os.path.join(root, "big.bin"), "wb") as f:
    f.write(rng.randbytes(1500000))
open(os.path.join(root, "d0", "empty"), "wb").close()
os.makedirs(os.path.join(root, "d1", "nothing here"))
os.symlink("../d0/e0/f000.txt", os.path.join(root, "d2", "link"))
os.link(os.path.join(root, "d0", "e1", "f007.txt"), os.path.join(root, "d3", "same.txt"))
PY
treelist original/tree >whole.list
treelist original/tree --partial >partial.list
echo "tree: $(($(wc -l <whole.list) - 1)) entries, $(du -sk original/tree | cut -f1) KB"

# How long an undisturbed job takes, in milliseconds.
timed() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
cp -a original/tree job/
enc_ms=$(timed "$BENCH" encrypt job/tree --password-file pass "${quick[@]}")
[ -f job/tree.vlt ] && [ ! -e job/tree ] || fail "an undisturbed encryption did not end with the .vlt alone"
cp job/tree.vlt reference.vlt
dec_ms=$(timed "$BENCH" decrypt job/tree.vlt --password-file pass)
[ "$(treelist job/tree)" = "$(cat whole.list)" ] || fail "an undisturbed round trip differs"
rm -rf job/* job/.[!.]*
echo "undisturbed: encrypt ${enc_ms} ms, decrypt ${dec_ms} ms"

# The .vlt at $1 decrypts, elsewhere, to the whole tree.
decrypts_to_original() {
    rm -rf check/* check/.[!.]*
    cp "$1" check/tree.vlt
    "$BENCH" decrypt check/tree.vlt --password-file pass >/dev/null 2>&1 &&
        [ "$(treelist check/tree)" = "$(cat whole.list)" ]
}

# The first KILLS - 2 kills of a job are spread over an undisturbed job's
# time; the last two come as soon as the job has named its output, where
# it goes on to remove what it came from (the tree, or the .vlt), and 10 ms
# later.
named_delay() { [ "$1" -eq $((KILLS - 2)) ] && echo 0 || echo 10; }

# kill_at OPERATION INPUT DELAY-MS [NAME]: starts the job, kills it after
# the delay -- counted from NAME's appearance, when given.
kill_at() {
    local pid seconds extra=()
    seconds=$(awk -v ms="$3" 'BEGIN {printf "%.3f", ms / 1000}')
    [ "$1" = encrypt ] && extra=("${quick[@]}")
    "$BENCH" "$1" "$2" --password-file pass "${extra[@]}" >/dev/null 2>&1 &
    pid=$!
    if [ -n "${4:-}" ]; then
        while [ ! -e "$4" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.002; done
    fi
    sleep "$seconds"
    if kill -9 "$pid" 2>/dev/null; then landed=$((landed + 1)); fi
    wait "$pid" 2>/dev/null
}

for ((i = 0; i < KILLS; i++)); do
    rm -rf job/* job/.[!.]*
    cp -a original/tree job/
    if [ "$i" -lt $((KILLS - 2)) ]; then
        delay=$((enc_ms * i / (KILLS - 2)))
        kill_at encrypt job/tree "$delay"
        at="encrypt killed at ${delay} ms"
    else
        delay=$(named_delay "$i")
        kill_at encrypt job/tree "$delay" job/tree.vlt
        at="encrypt killed ${delay} ms after naming the .vlt"
    fi
    extra=$(ls -A job | grep -vx -e tree -e tree.vlt)
    [ -z "$extra" ] || fail "$at left: $extra"
    vltWhole=0
    if [ -e job/tree.vlt ]; then
        if decrypts_to_original job/tree.vlt; then vltWhole=1; else fail "$at left a .vlt that does not decrypt to the tree"; fi
    fi
    if [ -e job/tree ]; then
        if [ $vltWhole -eq 0 ]; then
            [ "$(treelist job/tree)" = "$(cat whole.list)" ] || fail "$at changed the tree before its .vlt was whole"
        elif [ "$(treelist job/tree)" != "$(cat whole.list)" ]; then
            partlyRemoved=$((partlyRemoved + 1))
            changed=$(treelist job/tree --partial | grep -vxF -f partial.list)
            [ -z "$changed" ] || fail "$at left entries that differ from the tree's: $changed"
        fi
    fi
    [ -e job/tree ] || [ -e job/tree.vlt ] || fail "$at left neither the tree nor a .vlt"
done

for ((i = 0; i < KILLS; i++)); do
    rm -rf job/* job/.[!.]*
    cp reference.vlt job/tree.vlt
    if [ "$i" -lt $((KILLS - 2)) ]; then
        delay=$((dec_ms * i / (KILLS - 2)))
        kill_at decrypt job/tree.vlt "$delay"
        at="decrypt killed at ${delay} ms"
    else
        delay=$(named_delay "$i")
        kill_at decrypt job/tree.vlt "$delay" job/tree
        at="decrypt killed ${delay} ms after naming the tree"
    fi
    extra=$(ls -A job | grep -vx -e tree -e tree.vlt)
    if [ -n "$extra" ]; then
        if [ "$(echo "$extra" | grep -cvx '\.tree\.......')" -gt 0 ] || [ ! -e job/tree.vlt ]; then
            fail "$at left: $extra"
        else
            scratchLeft=$((scratchLeft + 1))
        fi
    fi
    if [ -e job/tree.vlt ]; then
        cmp -s job/tree.vlt reference.vlt || fail "$at changed the .vlt"
    fi
    if [ -e job/tree ]; then
        [ "$(treelist job/tree)" = "$(cat whole.list)" ] || fail "$at left part of the tree under its name"
        [ -e job/tree.vlt ] && both=$((both + 1))
    fi
    [ -e job/tree ] || [ -e job/tree.vlt ] || fail "$at left neither the .vlt nor the tree"
done

echo "$((2 * KILLS)) kills tried, $landed landed while a job was running ($partlyRemoved in the tree's removal," \
    "$scratchLeft leaving a scratch folder beside the .vlt, $both leaving the tree beside the .vlt); $failures failures"
exit $((failures > 0))
