#!/usr/bin/env bash
# A folder .vlt restored on a file system too small for its tree, whose
# facts understate the archive's length so that the job starts: the disk
# fills part way, the job says so, and the .vlt is all that is left, as it
# was. On one with room, the same .vlt restores. Mounting a tmpfs needs
# root; elsewhere the test is skipped (the job tests fill a disk with a seam).
set -u
BENCH=$1
TOOLS=$2
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
mkdir small roomy
if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=160k coffrix-test small 2>/dev/null; then
    echo "skipped: cannot mount a small file system here"
    exit 77
fi
trap 'umount "$dir/small" "$dir/roomy" 2>/dev/null; rm -rf "$dir"' EXIT
mount -t tmpfs -o size=1m coffrix-test roomy
printf 'a folder of every kind\n' >pass
# The tree holds some 150 KB; its .vlt some 75 KB, and CZ says 1 byte.
/usr/bin/python3 "$TOOLS/vltgen.py" tree.vlt --strong --opslimit 1 --memlimit 8M --version 2 \
    --password 'a folder of every kind' --salt 3b0f4a7e51c2d9e8a6b7c8d9e0f1a2b3 --content tree:basic --cz 1 >/dev/null 2>&1
cp tree.vlt small/ && cp tree.vlt roomy/
sum=$(md5sum <tree.vlt)

"$BENCH" decrypt small/tree.vlt --password-file pass >err 2>&1
status=$?
check "the restore fails on a disk that fills" test $status -ne 0
check "and says the disk is full" grep -q "not enough space on the disk" err
check "the .vlt alone is left" test "$(ls -A small)" = "tree.vlt"
check "as it was" test "$(md5sum <small/tree.vlt)" = "$sum"

"$BENCH" decrypt roomy/tree.vlt --password-file pass
check "with room, it restores" test $? -eq 0 -a -d roomy/tree -a ! -e roomy/tree.vlt
check "the tree is the recipe's" /usr/bin/python3 "$TOOLS/vltfolders.py" check basic roomy/tree

exit $((failures > 0))
