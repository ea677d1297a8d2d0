#!/usr/bin/env bash
# The program's secrets from the outside: a running job cannot be traced,
# read through /proc or made to leave a core file by its own user, and a
# dump that root takes in the middle of a job, once the key is derived,
# holds neither the password nor the keys made from it (the KeyTable for a
# classic file, the subkeys for a strong one). Needs root, to be another
# user and to dump; gcore comes with gdb.
set -u
COFFRIX=$1
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/tools" && pwd)
python=$(command -v /usr/bin/python3 || command -v python3)
if [ "$(id -u)" -ne 0 ] || ! command -v gcore >/dev/null || ! command -v setpriv >/dev/null; then
    echo "skipped: needs root, gcore and setpriv"
    exit 77
fi
# An array, not a function: "${as_nobody[@]}" CMD & must give the job's own
# process id, where a function would run in a subshell of root's.
as_nobody=(setpriv --reuid nobody --regid nogroup --clear-groups)
refused() { ! "$@"; }
reads() { "${as_nobody[@]}" cat "$1" >/dev/null 2>&1; }
chmod 777 "$dir"

password='Plover-quartz 7 dumps'
printf '%s\n' "$password" >pf
head -c 80000000 /dev/urandom >big.bin
cp big.bin original
chown nobody big.bin pf


# A process of the same user that is not guarded, to show that the checks
# below can fail.
"${as_nobody[@]}" sleep 30 &
plain=$!
sleep 0.2
ptrace_attach() {  # ptrace_attach PID: 0 if attaching works (then detaches)
    "${as_nobody[@]}" "$python" -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
pid = int(sys.argv[1])
if libc.ptrace(16, pid, 0, 0) != 0:
    sys.exit(1)
os.waitpid(pid, 0)
libc.ptrace(17, pid, 0, 0)' "$1"
}
check "another process of the user can be traced (the check works)" ptrace_attach "$plain"
check "and read through /proc" reads "/proc/$plain/environ"
kill "$plain"

( ulimit -c unlimited; exec "${as_nobody[@]}" "$COFFRIX" --encrypt big.bin --password-file pf 2>err ) &
job=$!
check "a job is under way" wait_for_work "$job"
check "its own user cannot trace it" refused ptrace_attach "$job"
check "nor read its memory or environment" refused reads "/proc/$job/environ"
# Where a core file would go: the process's folder, or the pattern's own.
pattern=$(cat /proc/sys/kernel/core_pattern)
cores=$dir
[ "${pattern#/}" != "$pattern" ] && cores=$(dirname "$pattern")
kill -QUIT "$job"
wait "$job"
if [ "${pattern#|}" = "$pattern" ]; then
    check "SIGQUIT ends it without a core file" test -z "$(find "$cores" -maxdepth 1 -newer pf -type f -name '*core*')"
else
    echo "core files go to a program here ($pattern): not checked"
fi
# The job may have been done when the signal came: the file is whole either way.
[ -e big.bin ] || "$COFFRIX" --decrypt big.bin.vlt --password-file pf
check "and the file is whole" cmp -s big.bin original

# Dumps taken by root in the middle of each job, searched for the password
# in every text form and for the keys.
search() {  # search CORE FORMAT VLT: prints what it finds
    "$python" - "$1" "$2" "$3" "$password" "$tools" <<'PY'
import sys
core_path, fmt, vlt_path, password, tools = sys.argv[1:6]
sys.path.insert(0, tools)
import mmap
import vltgen
core_file = open(core_path, "rb")
core = mmap.mmap(core_file.fileno(), 0, access=mmap.ACCESS_READ)
needles = {
    "the password": password.encode("utf-8"),
    "the password in UTF-16": password.encode("utf-16-le"),
    "the password in UTF-32": password.encode("utf-32-le"),
}
if fmt == "classic":
    _, key = vltgen.password_keys(vltgen.password_codes(password))
    for at in (1, 400, 960):
        needles["KeyTable[%d..]" % at] = bytes(key[at:at + 32])
else:
    header = open(vlt_path, "rb").read(69)
    ops = int.from_bytes(header[9:13], "little")
    mem = int.from_bytes(header[13:21], "little")
    header_key, payload_key = vltgen.strong_keys(password, header[21:37], ops, mem)
    needles["the header key"] = header_key
    needles["the payload key"] = payload_key
for name, needle in needles.items():
    if core.find(needle) >= 0:
        print(name)
PY
}
cp original big.bin
for format in strong classic; do
    for job in encrypt decrypt; do
        file=big.bin
        [ "$job" = decrypt ] && file=big.bin.vlt
        "$COFFRIX" --"$job" "$file" --password-file pf $([ "$job" = encrypt ] && echo --format $format) 2>err &
        pid=$!
        if wait_for_work "$pid"; then
            kill -STOP "$pid"
            gcore -o core "$pid" >/dev/null 2>&1
            kill -CONT "$pid"
        fi
        wait "$pid"
        check "$format $job: done" test $? -eq 0
        if [ -s "core.$pid" ]; then
            vlt=big.bin.vlt
            [ "$job" = decrypt ] && vlt=kept.vlt
            found=$(search "core.$pid" "$format" "$vlt" || echo "(the search failed)")
            check "$format $job: a dump mid-job holds no secret${found:+ (found: $found)}" test -z "$found"
        else
            check "$format $job: a dump was taken" false
        fi
        rm -f "core.$pid"
        [ "$job" = encrypt ] && cp big.bin.vlt kept.vlt
    done
done
check "the file came back whole" cmp -s big.bin original

exit $((failures > 0))
