#!/usr/bin/env bash
# A sparse file of 1 GiB with data at both ends, on a file system of 8 MB:
# it encrypts there, and comes back there, byte for byte and still sparse.
# Mounting a tmpfs needs root; elsewhere the test is skipped (the job tests
# show the holes with a seam for a small disk).
set -u
BENCH=$1
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
mkdir small
if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=8m coffrix-test small 2>/dev/null; then
    echo "skipped: cannot mount a small file system here"
    exit 77
fi
# The exit trap leaves the mount before it unmounts it: a shell still in a
# file system keeps it busy.
trap 'cd / && umount "$dir/small"; rm -rf "$dir"' EXIT
cd small
truncate -s 1G disk.img
head -c 100000 /dev/urandom | dd of=disk.img conv=notrunc status=none
head -c 100000 /dev/urandom | dd of=disk.img bs=1 seek=$((1024 * 1024 * 1024 - 100000)) conv=notrunc status=none
sum=$(md5sum <disk.img)
printf 'a sparse file password\n' >../pass

"$BENCH" encrypt disk.img --password-file ../pass --cost 1:8
check "a 1 GiB sparse file encrypts on an 8 MB file system" test $? -eq 0 -a -f disk.img.vlt -a ! -e disk.img
"$BENCH" decrypt disk.img.vlt --password-file ../pass
check "and is restored there" test $? -eq 0 -a -f disk.img -a ! -e disk.img.vlt
check "byte for byte" test "$(md5sum <disk.img)" = "$sum"
check "its size whole and its zeros holes" \
    test "$(stat -c %s disk.img)" -eq 1073741824 -a "$(stat -c %b disk.img)" -lt 2048

exit $((failures > 0))
