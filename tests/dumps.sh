#!/usr/bin/env bash
# The program's secrets from the outside. A running job cannot be traced,
# read through /proc or made to leave a core file by its own user. And a
# dump that root takes -- right after a key is derived, in the middle of a
# job, after the jobs, after a wrong password, after a batch; of `coffrix`
# and of coffrix-bench; for strong files, classic files and batches of
# both -- holds, outside guarded memory, neither the password in any form
# nor a key made from it: no master key (found as an attacker would, by
# the header's MAC: tools/dump_search.cpp), no subkey, no KeyTable, and
# once a file's job is over, none of its bytes either. Needs root, to be
# another user and to dump; gcore comes with gdb.
#
#   dumps.sh COFFRIX COFFRIX-BENCH DUMP-SEARCH
set -u
COFFRIX=$(realpath "$1")
BENCH=$(realpath "$2")
SEARCH=$(realpath "$3")
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/tools" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
python=$(command -v /usr/bin/python3 || command -v python3)
if [ "$(id -u)" -ne 0 ] || ! command -v gcore >/dev/null || ! command -v setpriv >/dev/null; then
    echo "skipped: needs root, gcore and setpriv"
    exit 77
fi
# An array, not a function: "${as_nobody[@]}" CMD & must give the job's own
# process id, where a function would run in a subshell of root's.
as_nobody=(setpriv --reuid nobody --regid nogroup --clear-groups)
refused() { ! "$@"; }
all() { local condition; for condition; do eval "$condition" || return 1; done; }  # all 'CONDITION'...
reads() { "${as_nobody[@]}" cat "$1" >/dev/null 2>&1; }
chmod 777 "$dir"

# Latin-1 letters, so that the password's Latin-1, UTF-8 and UTF-16 forms
# all differ; typed with its accents apart, as some keyboards send them.
printf 'Pl\303\266ver-quartz 7 d\303\274mps\n' >pf
printf 'Plo\314\210ver-quartz 7 du\314\210mps\n' >pf-apart
printf 'Another password 9\n' >other
head -c 8000000 /dev/urandom >big.bin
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
rm -f big.bin.vlt

# The needles, one a line as dump-search reads them (hex, then a name), from
# lines on standard input:
#   password FILE         the password in FILE: NFC and apart, in UTF-8,
#                         UTF-16 and UTF-32, and in Latin-1
#   keys FILE VLT [all]   what the password in FILE makes of VLT: a strong
#                         file's master key and header key (and with all,
#                         its payload key: a worker sealing or opening a
#                         chunk holds that on its stack), or a classic
#                         file's KeyTable
#   bytes FILE            three stretches of FILE's content
cat >needles.py <<'PY'
import sys, unicodedata
sys.path.insert(0, sys.argv[1])
import vltgen
def out(name, data):
    print(data.hex(), name)
def password(path):
    return open(path, "rb").read().decode("utf-8").rstrip("\r\n")
for line in sys.stdin:
    what, *args = line.split()
    if what == "password":
        text = password(args[0])
        for form in ("NFC", "NFD"):
            shaped = unicodedata.normalize(form, text)
            for encoding in ("utf-8", "utf-16-le", "utf-32-le", "latin-1"):
                try:
                    out("the password (%s, %s)" % (form, encoding), shaped.encode(encoding))
                except UnicodeEncodeError:
                    pass
    elif what == "keys":
        text, vlt = password(args[0]), open(args[1], "rb").read(vltgen.STRONG_HEADER_SIZE)
        if vlt[:8] == vltgen.STRONG_MAGIC:
            ops, mem = int.from_bytes(vlt[9:13], "little"), int.from_bytes(vlt[13:21], "little")
            master = vltgen.master_key(vltgen.strong_password(text), vlt[21:37], ops, mem)
            out("the master key of %s" % args[1], master)
            out("the header key of %s" % args[1], vltgen.subkey(master, 1))
            if args[2:] == ["all"]:
                out("the payload key of %s" % args[1], vltgen.subkey(master, 2))
        else:
            _, key = vltgen.password_keys(vltgen.password_codes(text))
            for at in (1, 400, 960):
                out("KeyTable[%d..] of %s" % (at, args[1]), bytes(key[at:at + 32]))
    elif what == "bytes":
        data = open(args[0], "rb").read()
        for at in (100, len(data) // 2, len(data) - 200):
            out("the bytes of %s" % args[0], data[at:at + 32])
PY

# Takes a dump of PID, stopped, into core.NAME: every mapping but guarded
# memory, whatever the default filter leaves out.
dump() {  # dump PID NAME
    echo 0x7f >"/proc/$1/coredump_filter"
    gcore -o "core.$2" "$1" >/dev/null 2>&1 && mv "core.$2.$1" "core.$2"
}
stopped() { [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = T ]; }
wait_stopped() {  # wait_stopped PID: false if it ends first or takes over 20 s
    local i
    for i in $(seq 4000); do
        stopped "$1" && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.005
    done
    return 1
}
# Searches core.NAME with the needles the lines on standard input make,
# and for the master keys of the strong files among VLTs; one check.
search() {  # search NAME WHAT [VLT...] <needle lines
    local name=$1 what=$2 found
    shift 2
    "$python" needles.py "$tools" >"needles.$name"
    local strong=() vlt
    for vlt; do [ "$(head -c 4 "$vlt" | od -An -tx1 | tr -d ' ')" = 89564c54 ] && strong+=("$vlt"); done
    if [ -s "core.$name" ]; then
        found=$("$SEARCH" "core.$name" "needles.$name" "${strong[@]}" 2>&1 | sort -u | head -5 | tr '\n' ';')
        check "$what: the dump holds no secret${found:+ (found: $found)}" test -z "$found"
    else
        check "$what: a dump was taken" false
    fi
    rm -f "core.$name"
}
words() {  # words FILE LINES: a text of its own that compresses like prose
    seq 1 "$2" | sed "s/\$/ lines of $1, a letter that is no one else's business/" >"$1"
}
strong=(--cost 1:8)

# The search itself, on a process that left a master key and the password
# in plain memory: it must find both.
words control.txt 2000
"$BENCH" encrypt control.txt --password-file pf "${strong[@]}"
"$python" - "$tools" control.txt.vlt <<'PY' &
import os, signal, sys
sys.path.insert(0, sys.argv[1])
import vltgen
text = open("pf", "rb").read().decode("utf-8").rstrip("\n")
header = open(sys.argv[2], "rb").read(vltgen.STRONG_HEADER_SIZE)
ops, mem = int.from_bytes(header[9:13], "little"), int.from_bytes(header[13:21], "little")
left = [bytearray(vltgen.master_key(vltgen.strong_password(text), header[21:37], ops, mem)), text.encode("utf-16-le")]
os.kill(os.getpid(), signal.SIGSTOP)
PY
pid=$!
wait_stopped "$pid" && dump "$pid" control
kill -CONT "$pid"
wait "$pid"
echo password pf | "$python" needles.py "$tools" >needles.control
found=$("$SEARCH" core.control needles.control control.txt.vlt)
check "the search finds a master key by its file's MAC, and the password, where they were left" \
    all 'grep -q "^the master key of control.txt.vlt at" <<<"$found"' 'grep -q "^the password (NFC, utf-16-le) at" <<<"$found"'
rm -f core.control control.txt*

# coffrix-bench stops itself where told (COFFRIX_BENCH_STOP), for a dump
# each time; the dumps are searched once the files they concern exist.
for format in strong classic; do
    words "$format.txt" 60000
    cp "$format.txt" "$format.orig"
    # A classic password is Latin-1: its accents cannot come apart.
    typed=pf
    [ "$format" = strong ] && typed=pf-apart
    COFFRIX_BENCH_STOP=derived,checking,exit "$BENCH" encrypt "$format.txt" --password-file "$typed" \
        --format "$format" "${strong[@]}" 2>err &
    pid=$!
    for moment in derived checking exit; do
        if wait_stopped "$pid"; then
            dump "$pid" "$format-$moment"
            kill -CONT "$pid"
        fi
    done
    wait "$pid"
    check "coffrix-bench, $format: the file is encrypted" all "test $? -eq 0" "test -f $format.txt.vlt"
    search "$format-derived" "coffrix-bench, $format, right after the key" "$format.txt.vlt" <<EOF
password pf
keys pf $format.txt.vlt all
EOF
    search "$format-checking" "coffrix-bench, $format, mid-job" "$format.txt.vlt" <<EOF
password pf
keys pf $format.txt.vlt all
EOF
    search "$format-exit" "coffrix-bench, $format, after the job" "$format.txt.vlt" <<EOF
password pf
keys pf $format.txt.vlt all
bytes $format.orig
EOF
done
# A batch of both formats, the last file for another password.
words other.txt 20000
"$BENCH" encrypt other.txt --password-file other "${strong[@]}"
for format in strong classic; do cp "$format.txt.vlt" "$format.kept"; done
COFFRIX_BENCH_STOP=derived,exit "$BENCH" decrypt strong.txt.vlt classic.txt.vlt other.txt.vlt --password-file pf 2>err &
pid=$!
for moment in derived exit; do
    if wait_stopped "$pid"; then
        dump "$pid" "batch-$moment"
        kill -CONT "$pid"
    fi
done
wait "$pid"
check "coffrix-bench, a batch of both formats: two files decrypted, the third refused" \
    all "test $? -eq 1" 'cmp -s strong.txt strong.orig' 'cmp -s classic.txt classic.orig' 'test -f other.txt.vlt'
search batch-derived "coffrix-bench, a batch of both formats, right after the first key" \
    strong.kept classic.kept other.txt.vlt <<EOF
password pf
keys pf strong.kept all
keys pf classic.kept
keys pf other.txt.vlt all
EOF
search batch-exit "coffrix-bench, after a batch of both formats and a wrong password" \
    strong.kept classic.kept other.txt.vlt <<EOF
password pf
keys pf strong.kept all
keys pf classic.kept
keys pf other.txt.vlt all
bytes strong.orig
bytes classic.orig
EOF
rm -f ./*.txt ./*.txt.vlt ./*.kept ./*.orig

# coffrix itself, in a batch: a dump once the last file's key is derived
# and its job under way, which finds nothing of the files before it, done
# or refused for a wrong password. The last file's payload key may be in
# use then, on a worker's stack, and its bytes in the job's buffers.
stop_at_last_job() {  # stop_at_last_job PID DONE-FILE: stops PID once DONE-FILE is there and a new output is open
    "$python" - "$1" "$2" "$dir" <<'PY'
import os, signal, sys, time
pid, done, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        if os.path.exists(done) and any(os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith(folder + "/")
                                        and os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith("(deleted)")
                                        for fd in os.listdir("/proc/%d/fd" % pid)):
            os.kill(pid, signal.SIGSTOP)
            sys.exit(0)
    except OSError:
        pass
sys.exit(1)
PY
}
for mix in strong classic both; do
    first=("$mix")
    [ "$mix" = both ] && first=(strong classic)
    vlts=()
    for name in "${first[@]}"; do
        words "$name.txt" 20000
        cp "$name.txt" "$name.orig"
        "$BENCH" encrypt "$name.txt" --password-file pf --format "$name" "${strong[@]}"
        vlts+=("$name.txt.vlt")
        cp "$name.txt.vlt" "$name.kept"
    done
    last=${first[-1]}
    words other.txt 20000
    "$BENCH" encrypt other.txt --password-file other --format "$last" "${strong[@]}"
    cp other.txt.vlt other.kept
    words last.bin 600000
    "$BENCH" encrypt last.bin --password-file pf --format "$last" "${strong[@]}"
    cp last.bin.vlt last.kept
    "$COFFRIX" --decrypt "${vlts[@]}" other.txt.vlt last.bin.vlt --password-file pf 2>err &
    pid=$!
    if stop_at_last_job "$pid" "$dir/${first[-1]}.txt"; then
        dump "$pid" "coffrix-$mix"
        kill -CONT "$pid"
    fi
    wait "$pid"
    check "coffrix, a batch ($mix): all but the other password's file decrypted" \
        all "test $? -eq 1" 'test -f last.bin' 'test -f other.txt.vlt'
    {
        echo password pf
        echo keys pf other.kept all
        echo keys pf last.kept
        for name in "${first[@]}"; do
            echo keys pf "$name.kept" all
            echo bytes "$name.orig"
        done
    } | search "coffrix-$mix" "coffrix, a batch ($mix), the last file's job under way" \
        other.kept last.kept "${first[@]/%/.kept}"
    rm -f ./*.txt ./*.txt.vlt ./*.kept ./*.orig last.bin
done

exit $((failures > 0))
