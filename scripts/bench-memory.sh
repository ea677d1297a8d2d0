#!/usr/bin/env bash
# Round-trips files of growing size through coffrix-bench and prints, for
# each, the time and the peak memory (max RSS) of encryption and decryption,
# to show that memory stays flat whatever the file size.
#
#   scripts/bench-memory.sh                    # 256 and 1024 MiB
#   SIZES_MIB="4200" KIND=zeros scripts/bench-memory.sh
#   FORMATS="strong strong1 classic" COST=1:8 SIZES_MIB=256 scripts/bench-memory.sh
#
# KIND=text (default) repeats a tar of /usr/include; KIND=zeros is quick to
# make and to compress, for very large files. FORMATS are the formats new
# files are written in, each in turn on the same file, as coffrix-bench's
# --format takes them (strong by default, whose key alone takes 256 MiB
# while it is derived; strong1 is strong version 1). COST sets a strong
# key's Argon2id cost (--cost): at its least, 1:8, the peak is the
# stream's rather than the key's.
#
# FOLDERS adds folders, each encrypted into one .vlt and restored, after
# the files: "include" is a copy of /usr/include, "empty:N" one folder of N
# empty files (FOLDERS="include empty:100000" is the published pair). The
# restored tree is compared with the one encrypted (tests/tools/treelist.py).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SIZES_MIB=${SIZES_MIB-256 1024}
FOLDERS=${FOLDERS:-}
KIND=${KIND:-text}
FORMATS=${FORMATS:-${FORMAT:-strong}}
COST=${COST:-}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-memory}

ensure_packages "${COFFRIX_PACKAGES[@]}" time
bench_in_workspace
printf 'memory benchmark pass\n' >pass
[ "$KIND" = text ] && tar cf seed.tar -C / usr/include 2>/dev/null

if [ -n "$SIZES_MIB" ]; then
    echo "| format | file | size MiB | encrypt s | encrypt max RSS MiB | decrypt s | decrypt max RSS MiB | restored |"
    echo "|---|---|---|---|---|---|---|---|"
fi
for mib in $SIZES_MIB; do
    bytes=$((mib * 1024 * 1024))
    if [ "$KIND" = zeros ]; then
        head -c "$bytes" /dev/zero >file
    else
        copies=$((bytes / $(stat -c %s seed.tar) + 1))
        for ((i = 0; i < copies; i++)); do cat seed.tar; done 2>/dev/null | head -c "$bytes" >file || true
    fi
    sum=$(cksum <file)
    for format in $FORMATS; do
        cost=() label=$format
        [[ $format == strong* && -n $COST ]] && cost=(--cost "$COST") label+=", key $COST"
        /usr/bin/time -f '%e %M' -o enc.time "$BENCH" encrypt file --password-file pass --format "$format" "${cost[@]}" \
            2> >(grep -v 'warning: anyone who has a file in the classic format' >&2)
        /usr/bin/time -f '%e %M' -o dec.time "$BENCH" decrypt file.vlt --password-file pass
        restored=$([ "$(cksum <file)" = "$sum" ] && echo "byte for byte" || echo "DIFFERENT")
        read -r es ek <enc.time
        read -r ds dk <dec.time
        echo "| $label | $KIND | $mib | $es | $((ek / 1024)) | $ds | $((dk / 1024)) | $restored |"
    done
    rm -f file file.vlt
done

[ -z "$FOLDERS" ] && exit 0
echo
echo "| format | folder | entries | MB | encrypt s | encrypt max RSS MiB | decrypt s | decrypt max RSS MiB | restored |"
echo "|---|---|---|---|---|---|---|---|---|"
treelist() { /usr/bin/python3 "$COFFRIX_ROOT/tests/tools/treelist.py" "$@"; }
for folder in $FOLDERS; do
    rm -rf tree tree.vlt
    case $folder in
        include) cp -a /usr/include tree ;;
        empty:*) mkdir tree && /usr/bin/python3 -c '
import os, sys
for i in range(int(sys.argv[1])):
    os.close(os.open("tree/e%06d" % i, os.O_CREAT | os.O_WRONLY, 0o644))' "${folder#empty:}" ;;
        *) echo "unknown folder: $folder" >&2; exit 2 ;;
    esac
    entries=$(find tree | wc -l)
    mb=$(du -sb tree | awk '{printf "%.0f", $1 / 1e6}')
    treelist tree >tree.list
    cost=() label=strong
    [ -n "$COST" ] && cost=(--cost "$COST") label+=", key $COST"
    sync
    /usr/bin/time -f '%e %M' -o enc.time "$BENCH" encrypt tree --password-file pass "${cost[@]}"
    /usr/bin/time -f '%e %M' -o dec.time "$BENCH" decrypt tree.vlt --password-file pass
    restored=$([ "$(treelist tree)" = "$(cat tree.list)" ] && echo "as it was" || echo "DIFFERENT")
    read -r es ek <enc.time
    read -r ds dk <dec.time
    echo "| $label | $folder | $entries | $mb | $es | $((ek / 1024)) | $ds | $((dk / 1024)) | $restored |"
    rm -rf tree tree.vlt tree.list
done
