#!/usr/bin/env bash
# coffrix's command line at its edges: streams that must release nothing
# of a file that does not open whole, names that are not plain files or
# not UTF-8, the windows handed their files, the terminal, signals during
# a job, what a key may cost, and batches larger than the open-file limit.
set -u
COFFRIX=$1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
source "$(dirname "${BASH_SOURCE[0]}")/coffrix_cli_setup.sh"

# What goes to standard output cannot be taken back: a .vlt that does not
# open whole writes nothing there: neither the members before a fault, nor
# the chunks. Random bytes are stored as they are, so 16 MB of them make
# 16 members of 1 MiB and 245 chunks of a strong file; the faults lie near
# the end, long after the first members could have gone out.
head -c 16000000 /dev/urandom >chunks.bin
cp chunks.bin chunks.orig
"$COFFRIX" --encrypt chunks.bin --password-file right
cp chunks.orig chunks.bin
"$COFFRIX" --encrypt chunks.bin -o classic.vlt --password-file right --format classic
"$python" - <<'PY'
strong, classic = open('chunks.bin.vlt', 'rb').read(), open('classic.vlt', 'rb').read()
header, sealed = 69, 65536 + 16
chunks = -(-(len(strong) - header) // sealed)
open('strong-cut.vlt', 'wb').write(strong[:header + (chunks - 1) * sealed])
flipped = bytearray(strong); flipped[header + (chunks - 5) * sealed + 100] ^= 1
open('strong-flipped.vlt', 'wb').write(flipped)
open('classic-cut.vlt', 'wb').write(classic[:-1000])
flipped = bytearray(classic); flipped[len(classic) * 9 // 10] ^= 1
open('classic-flipped.vlt', 'wb').write(flipped)
PY
while IFS='|' read -r name what; do
    "$COFFRIX" --decrypt "$name" -o - --password-file right >out 2>err
    status=$?
    check "-o - of $what writes nothing to standard output, and says damaged" \
        all "test $status -eq 1" '! test -s out' "grep -q 'is damaged' err" "test -f $name"
done <<'EOF'
strong-cut.vlt|a strong file without its last chunk
strong-flipped.vlt|a strong file with a bit of a middle chunk flipped
classic-cut.vlt|a classic file cut short
classic-flipped.vlt|a classic file with a bit flipped
EOF
"$COFFRIX" --decrypt chunks.bin.vlt -o - --password-file right >out
check "-o - of a whole file of several chunks writes it all" all "test $? -eq 0" 'same out chunks.orig'
rm -f chunks.bin chunks.orig chunks.bin.vlt classic.vlt strong-cut.vlt strong-flipped.vlt classic-cut.vlt classic-flipped.vlt out

# A name ending in .vlt is not encrypted again unless --force says so.
cp original twice.vlt
"$COFFRIX" --encrypt twice.vlt --password-file right 2>err
check "encrypting a .vlt is refused, with one line" all "test $? -eq 1" 'one_line err' "grep -q -- --force err"
check "and changes nothing" all 'same twice.vlt original' '! test -e twice.vlt.vlt'
"$COFFRIX" --encrypt twice.vlt --password-file right --force --format classic
check "--force encrypts it all the same" all "test $? -eq 0" 'test -f twice.vlt.vlt'
rm -f twice.vlt.vlt

# Things that are not plain files: exit 1 and the job's own message.
mkdir folder
ln -s data.bin link
while IFS='|' read -r name message; do
    "$COFFRIX" --encrypt "$name" --password-file right 2>err
    status=$?
    check "$name: exit 1 with one line, '$message'" all "test $status -eq 1" 'one_line err' 'grep -qF "$message" err'
done <<'EOF'
missing|Could not read missing: No such file or directory
link|link cannot be used: it is a symbolic link
EOF
check "the link and its file are untouched" all 'test -L link' 'same data.bin original'

# A folder is encrypted into one strong .vlt, silently when all of it
# goes; classic files hold no folder.
echo one >folder/one
"$COFFRIX" --encrypt folder --password-file right --format classic 2>err
check "folder in the classic format: exit 1, saying why, and it stays" all "test $? -eq 1" \
    'grep -qF "folder is a folder, and folders are encrypted only in the strong format" err' \
    'test -f folder/one' '! test -e folder.vlt'
"$COFFRIX" --encrypt folder/ --password-file right >out 2>err
check "folder/ becomes folder.vlt, and nothing is said" all "test $? -eq 0" '! test -e folder' 'test -f folder.vlt' \
    '! test -s out' '! test -s err'
rm folder.vlt

# A folder goes into one .vlt and comes back whole: contents, modes, times
# to the nanosecond, links; as a pax archive to standard output, the .vlt
# kept. A FIFO is left where it was, and said.
mkdir -p tree/sub/deeper
cp original tree/data.bin
printf 'notes' >tree/sub/notes.txt
chmod 0640 tree/sub/notes.txt
touch -d '2001-02-03 04:05:06.123456789' tree/sub/deeper
ln -s ../data.bin tree/sub/link
ln tree/data.bin tree/sub/hard
cp -a tree tree.orig
"$COFFRIX" --encrypt tree --password-file right 2>err
check "--encrypt FOLDER: exit 0, quiet, the folder gone and FOLDER.vlt made" \
    all "test $? -eq 0" '! test -s err' '! test -e tree' 'test -f tree.vlt'
"$COFFRIX" --decrypt tree.vlt -o - --password-file right 2>err | tar tf - >listed
check "-o - of a folder .vlt writes its pax archive and keeps the .vlt" \
    all '! test -s err' 'test -f tree.vlt' 'grep -qx ./sub/notes.txt listed' 'grep -qx ./ listed'
"$COFFRIX" --decrypt tree.vlt --password-file right 2>err
check "--decrypt FOLDER.vlt restores the folder whole and removes the .vlt" \
    all "test $? -eq 0" '! test -s err' '! test -e tree.vlt' 'diff -r --no-dereference tree tree.orig >/dev/null' \
    'test "$(stat -c %a tree/sub/notes.txt)" = 640' \
    'test "$(stat -c %y tree/sub/deeper)" = "$(stat -c %y tree.orig/sub/deeper)"' \
    'test "$(readlink tree/sub/link)" = ../data.bin' \
    'test "$(stat -c %i tree/data.bin)" = "$(stat -c %i tree/sub/hard)"'
mkfifo tree/pipe
"$COFFRIX" --encrypt tree --password-file right 2>err
check "a FIFO is left in the folder and named, in one line" \
    all "test $? -eq 0" 'one_line err' "grep -qF 'stays: pipe.' err" "! grep -q changed err" 'test -p tree/pipe' \
    'test -f tree.vlt' '! test -e tree/data.bin'
rm -rf tree tree.orig tree.vlt

# What this user may not read refuses its folder before anything is done,
# unless --leave-out-unreadable leaves it out and in place. Root reads
# whatever the modes say: as root, the jobs run as nobody.
mkdir -p nr/unread/sub && cp right nr/pw && echo a >nr/unread/a && echo b >nr/unread/sub/b && echo s >nr/unread/secret
chmod 000 nr/unread/secret
as=()
if [ "$(id -u)" -eq 0 ]; then
    chmod 711 "$dir" && chown -R nobody: nr && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd nr && "${as[@]}" "$COFFRIX" --encrypt unread --password-file pw) 2>err
check "a folder holding what may not be read is refused, naming it, and stays whole" \
    all "test $? -eq 1" 'one_line err' "grep -qF '1 item in unread cannot be read: secret; --leave-out-unreadable' err" \
    '! test -e nr/unread.vlt' 'test -f nr/unread/a'
(cd nr && "${as[@]}" "$COFFRIX" --encrypt unread --password-file pw --leave-out-unreadable) 2>err
check "--leave-out-unreadable protects the rest and leaves it in place, named" \
    all "test $? -eq 0" 'one_line err' 'test -f nr/unread.vlt' 'test "$(ls -A nr/unread)" = secret' \
    "grep -qF 'unread is now protected as unread.vlt (2 files); 1 item that could not be read was left out and stays: secret.' err"
rm -rf nr

# Names that are not UTF-8 name their file, as --opt NAME and --opt=NAME.
name=$(printf 'caf\351')
cp original "$name"
"$COFFRIX" --encrypt "$name" --password-file right --format classic 2>err &&
    "$COFFRIX" --decrypt="$name.vlt" --password-file="$PWD/right" 2>>err
check "a name that is not UTF-8 round-trips" all "test $? -eq 0" '! test -e "$name.vlt"' 'same "$name" original'
rm -f "$name"

# After "--" the windows get the argument, even one that looks like an
# option: no usage error, and the file stays as it is.
cp original ./-name
QT_QPA_PLATFORM=offscreen timeout 1 "$COFFRIX" -- -name >out 2>err
check "coffrix -- -name is not taken as an option" all "! grep -qE 'Unknown option|coffrix --help' err"
check "and leaves -name alone" all '! test -e ./-name.vlt' 'same ./-name original'
rm -f ./-name

# --window hands the files to the windows, as a file manager's action does.
QT_QPA_PLATFORM=offscreen timeout 1 "$COFFRIX" --window --encrypt data.bin >out 2>err
check "--window --encrypt FILE opens the windows, not the command line" \
    all "! grep -qE 'coffrix: |Unknown option' err" 'same data.bin original' '! test -e data.bin.vlt'

# The terminal: the password asked without echo, twice to encrypt; progress
# on standard error only when that is the terminal too.
typed='the right password'
exited() { grep -qx "exit $1" shown; }
mismatch=("characters): =>$typed\r" "again: =>the other password\r")
term "${mismatch[@]}" "${mismatch[@]}" "${mismatch[@]}" -- "$COFFRIX" --encrypt data.bin >shown
check "terminal: a mismatch asks again; the third exits 1, with a line each" \
    all 'exited 1' "test \$(grep -c 'coffrix: ' shown) -eq 3" "test \$(grep -c 'passwords differ' shown) -eq 3"
check "and the file is untouched" all '! test -e data.bin.vlt' 'same data.bin original'
check "the prompt names the job, the file and the rule" \
    grep -qF 'Password to encrypt data.bin (10 to 128 characters, no control characters): ' shown
term "characters): =>$typed\r" "again: =>$typed\r" -- "$COFFRIX" --encrypt data.bin >shown
check "terminal: a match encrypts" all 'exited 0' 'test -f data.bin.vlt' '! test -e data.bin'
check "what is typed is never shown" all '! grep -qF "$typed" shown'
check "progress shows on the terminal" grep -q 'Compressing File *[0-9]*%' shown
check "the terminal's echo is back" grep -qx 'echo on' shown
mkdir -p album/sub && echo a >album/a && echo b >album/sub/b && echo c >album/sub/c
term "characters): =>$typed\r" "again: =>$typed\r" -- "$COFFRIX" --encrypt album >shown
check "terminal: a folder's progress counts its files" all 'exited 0' 'test -f album.vlt' \
    "grep -q 'Compressing File *[0-9]*% .* 3 of 3 files' shown"
rm -f album.vlt
term --stderr err "characters): =>$typed\r" -- "$COFFRIX" --decrypt data.bin.vlt >shown
check "terminal: --decrypt asks once, naming its job, and decrypts" \
    all 'exited 0' "test \$(grep -c Password shown) -eq 1" "grep -qF 'Password to decrypt data.bin.vlt (' shown" \
    'same data.bin original'
check "with standard error on a pipe, no progress anywhere" all '! test -s err' "! grep -q % shown"
term "characters): =>the ri\x03" -- "$COFFRIX" --encrypt data.bin --format classic >shown
check "a classic prompt names the format and gives its rule" \
    grep -qF 'Password to encrypt data.bin in the classic format (10 to 40 printable Latin-1 characters): ' shown
check "terminal: Ctrl-C at the prompt exits 1, cancelled" all 'exited 1' 'grep -q cancelled shown'
check "and gives the terminal its echo back" grep -qx 'echo on' shown
check "and changes nothing" all '! test -e data.bin.vlt' 'same data.bin original'
# --password-stdin with the terminal on standard input is asked as above.
term "${mismatch[@]}" "${mismatch[@]}" "${mismatch[@]}" -- "$COFFRIX" --encrypt data.bin --password-stdin >shown
check "--password-stdin on a terminal: no echo, asked twice, three mismatches exit 1" \
    all 'exited 1' '! grep -qF "$typed" shown' "grep -q 'passwords differ' shown" 'grep -qx "echo on" shown'
term "characters): =>$typed\r" "again: =>$typed\r" -- "$COFFRIX" --encrypt data.bin --password-stdin >shown
check "and a match encrypts" all 'exited 0' 'test -f data.bin.vlt' '! grep -qF "$typed" shown'
term --stderr err "characters): =>$typed\r" -- "$COFFRIX" --decrypt data.bin.vlt --password-stdin >shown
check "asked once to decrypt" all 'exited 0' "test \$(grep -c Password shown) -eq 1" 'same data.bin original'
# A password that breaks the rule is refused as soon as it is typed, before
# it is asked again; a mismatch then asks again too, and a match encrypts.
term "characters): =>too short\r" "${mismatch[@]}" "characters): =>$typed\r" "again: =>$typed\r" -- \
    "$COFFRIX" --encrypt data.bin >shown
check "terminal: a short password is refused at once, then a mismatch, then a match encrypts" \
    all 'exited 0' "test \$(grep -c 'again:' shown) -eq 2" "grep -q 'must have 10 to 128 characters' shown" \
    "grep -q 'passwords differ' shown" 'test -f data.bin.vlt'
"$COFFRIX" --decrypt data.bin.vlt --password-file right
check "and the password is the one that matched" all "test \$? -eq 0" 'same data.bin original'

# Progress lines stay off a terminal when the result goes to standard
# output, unless --progress asks for them.
"$COFFRIX" --encrypt data.bin -k -o progress.vlt --password-file right
for progress in '' --progress; do
    term -- sh -c '"$0" --decrypt progress.vlt -o - --password-file right '"$progress"' >progress.out' "$COFFRIX" >shown
    if [ -z "$progress" ]; then
        check "-o - on a terminal shows no progress" all 'exited 0' '! grep -q "[0-9]%" shown' 'same progress.out original'
    else
        check "--progress shows it all the same" all 'exited 0' 'grep -q "[0-9]%" shown' 'same progress.out original'
    fi
done
rm -f progress.vlt progress.out

if ! sanitized; then
    # Memory that cannot be locked (a low ulimit -l; root needs its privilege
    # to lock taken away too) is said once, and the jobs go on.
    unlocked=()
    [ "$(id -u)" -eq 0 ] && unlocked=(setpriv --inh-caps=-ipc_lock --bounding-set=-ipc_lock)
    ( ulimit -l 0 && exec "${unlocked[@]}" "$COFFRIX" --encrypt data.bin --password-file right --format classic ) 2>err
    check "memory that cannot be locked: said once on standard error, the job done" \
        all "test \$(grep -c 'could not be locked' err) -eq 1" "test \$(grep -vc 'classic format' err) -eq 1" 'test -f data.bin.vlt'
    "$COFFRIX" --decrypt data.bin.vlt --password-file right 2>err
    check "and not said when it can" all '! test -s err' 'same data.bin original'

    # Memory that runs out is told as such, never as a damaged file: decryptions
    # under address-space limits from too small to start a thread to enough.
    head -c 20000000 /dev/urandom >roomy.bin
    cp roomy.bin roomy.orig
    "$COFFRIX" --encrypt roomy.bin --password-file right --format classic
    cp roomy.bin.vlt roomy.vlt.orig
    ran_out=0 untrue=0
    for limit in 200000 250000 300000 350000 400000 450000 500000 550000 600000; do
        (ulimit -v $limit; "$COFFRIX" --decrypt roomy.bin.vlt --password-file right 2>err)
        status=$?
        if [ $status -eq 0 ] && same roomy.bin roomy.orig && ! test -e roomy.bin.vlt; then
            "$COFFRIX" --encrypt roomy.bin --password-file right --format classic
            cp roomy.bin.vlt roomy.vlt.orig
        elif [ $status -eq 1 ] && grep -q 'ran out of resources' err && same roomy.bin.vlt roomy.vlt.orig &&
            ! test -e roomy.bin; then
            ran_out=$((ran_out + 1))
        else
            echo "  under ulimit -v $limit: exit $status, $(cat err)"; untrue=1
        fi
    done
    check "memory running out is told as such, the .vlt kept" test $untrue -eq 0 -a $ran_out -gt 0
    rm -f roomy.*
fi

# SIGINT (Ctrl-C on the terminal) and SIGTERM during a job: exit 1,
# "Cancelled", nothing changed. They come once progress shows.
head -c 40000000 /dev/urandom >long.bin
cp long.bin long.orig
before=$(listing)
for signal in 'Ctrl-C|\x03' 'SIGTERM|<TERM>'; do
    term "characters): =>$typed\r" "again: =>$typed\r" "Compressing File=>${signal#*|}" -- "$COFFRIX" --encrypt long.bin >shown
    check "${signal%|*} during a job exits 1, cancelled" all 'exited 1' 'grep -q Cancelled shown'
    check "and changes nothing" test "$(listing)" = "$before"
done
check "the file is intact" same long.bin long.orig
rm -f long.bin long.orig

# What a strong file's key may cost: by default at most 4 passes over
# 1 GiB. A file that asks more is refused before the password is read,
# in words that name both costs; --max-cost allows it. The files here ask
# for more than their MAC was made for, so a key derived for them fails
# it: only what comes before the MAC shows.
asking() {  # asking VLT OPS MIB OUT: a copy of VLT whose header asks for that cost
    "$python" - "$@" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[9:21] = struct.pack('<IQ', int(sys.argv[2]), int(sys.argv[3]) << 20)
open(sys.argv[4], 'wb').write(data)
PY
}
cp original costly.bin
"$COFFRIX" --encrypt costly.bin --password-file right
asking costly.bin.vlt 16 4096 greedy.vlt
asking costly.bin.vlt 5 8 five.vlt
asking costly.bin.vlt 16 256 slow.vlt  # a few seconds of Argon2id
before=$(listing)
"$COFFRIX" --decrypt greedy.vlt --password-file missing.pass >out 2>err
check "a key of 16 passes over 4 GiB is refused before the password is read, in one line" \
    all "test $? -eq 1" 'one_line err' "grep -qF 'greedy.vlt asks for 16 passes over 4 GiB to check its password, more than Coffrix allows by default (4 passes over 1 GiB); --max-cost 16:4096 allows it.' err"
"$COFFRIX" --decrypt five.vlt --password-file right 2>err
check "one pass more than the default is refused too" all "test $? -eq 1" "grep -q '5 passes over 8 MiB' err"
"$COFFRIX" --decrypt five.vlt --password-file right --max-cost 5:8 2>err
check "--max-cost allows it: the key is derived and checked" all "test $? -eq 2" "grep -q 'Invalid Password' err"
"$COFFRIX" --decrypt five.vlt greedy.vlt --password-file right --max-cost 8:2048 2>err
check "past --max-cost, the sentence names what was allowed" \
    grep -qF 'more than Coffrix was allowed (8 passes over 2 GiB)' err
term "Checking Password=><TERM>" -- "$COFFRIX" --decrypt slow.vlt --max-cost 16:256 --password-file right >shown
check "SIGTERM while the key is derived exits 1, cancelled" all 'exited 1' 'grep -q Cancelled shown'
check "nothing was changed" test "$(listing)" = "$before"
rm -f costly.bin.vlt greedy.vlt five.vlt slow.vlt

# A large batch in one run, under a limit of open files far below its
# number of files: each file's descriptors are open only for its own job.
# On a memory file system where there is one, for the flushes' sake.
many=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d -p "$dir")
for i in $(seq 800); do echo "small file $i" >"$many/f$i"; done
(ulimit -n 256; "$COFFRIX" --encrypt "$many"/f* --password-file right --format classic 2>err)
check "800 files encrypted in one run under ulimit -n 256" \
    all "test $? -eq 0" "! grep -v '^coffrix: warning: ' err" "test \$(ls "$many" | grep -c '\.vlt$') -eq 800"
rm -rf "$many"

# The soft limit of open files is raised to the hard one.
head -c 40000000 /dev/urandom >long.bin
(ulimit -Sn 100; exec "$COFFRIX" --encrypt long.bin --password-file right --format classic 2>/dev/null) &
job=$!
wait_for_work $job
soft_hard=$(awk '/Max open files/ {print $4, $5}' /proc/$job/limits)
wait $job
check "the soft limit of open files is raised to the hard one" \
    all "test $? -eq 0" 'test "${soft_hard% *}" = "${soft_hard#* }"'
rm -f long.bin long.bin.vlt

exit $((failures > 0))
