#!/usr/bin/env bash
# coffrix's command line from the outside: no display, the password's
# sources (a pseudo-terminal among them), effects on files, --replace,
# progress, signals, exit codes and messages.
set -u
COFFRIX=$1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
one_line() { test "$(wc -l <"$1")" -eq 1; }
same() { cmp -s "$1" "$2"; }
listing() { ls -A | sort; }
all() { local condition; for condition; do eval "$condition" || return 1; done; }  # all 'CONDITION'...

# term.py [--stderr FILE] [WAIT=>TYPE...] -- COMMAND...
# Runs COMMAND on a new pseudo-terminal: its controlling terminal and its
# standard input, output and error (with --stderr, error goes through a pipe
# into FILE). Each step waits until the terminal shows WAIT after what the
# step before waited for, then types TYPE (with Python's escapes; <TERM>
# sends SIGTERM instead). Prints what the terminal showed, then "exit N" and
# "echo on|off": the terminal's echo once the command has ended.
cat >term.py <<'EOF'
import fcntl, os, pty, select, signal, subprocess, sys, termios, time
args = sys.argv[1:]
stderr = None
if args[0] == '--stderr':
    stderr, args = args[1], args[2:]
cut = args.index('--')
steps, command = args[:cut], args[cut + 1:]
master, slave = pty.openpty()
def take_terminal():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE if stderr else slave,
                         preexec_fn=take_terminal)
shown, seen, deadline = b'', 0, time.monotonic() + 30
def read(timeout):
    global shown
    if select.select([master], [], [], timeout)[0]:
        shown += os.read(master, 65536)
for step in steps:
    wait, typed = step.split('=>', 1)
    while shown.find(wait.encode(), seen) < 0 and time.monotonic() < deadline:
        if child.poll() is not None and not select.select([master], [], [], 0)[0]:
            break
        read(0.05)
    found = shown.find(wait.encode(), seen)
    if found < 0:
        shown += b'\n[never shown: ' + wait.encode() + b']\n'
        break
    seen = found + len(wait)
    if typed == '<TERM>':
        child.send_signal(signal.SIGTERM)
    else:
        os.write(master, typed.encode().decode('unicode_escape').encode('latin-1'))
while child.poll() is None and time.monotonic() < deadline:
    read(0.05)
if child.poll() is None:
    child.kill()
while select.select([master], [], [], 0)[0] and read(0) is None and len(shown) < 1 << 20:
    pass
if stderr:
    with open(stderr, 'wb') as f:
        f.write(child.stderr.read())
echo = termios.tcgetattr(slave)[3] & termios.ECHO
sys.stdout.write(shown.decode('latin-1'))
print('\nexit', child.wait())
print('echo', 'on' if echo else 'off')
EOF
python=$(command -v /usr/bin/python3 || command -v python3)
term() { "$python" term.py "$@"; }

printf 'the right password\n' >right
printf 'the wrong password\n' >wrong
head -c 300000 /dev/urandom >data.bin
cp data.bin original

# Help and version need no display and no terminal.
for args in --help -h --version -v; do
    setsid -w "$COFFRIX" $args >out 2>err </dev/null
    status=$?
    check "$args exits 0 without a display, on standard output only" \
        test $status -eq 0 -a -s out -a ! -s err
done
check "--help names every option" \
    test "$("$COFFRIX" --help | grep -oE -- '--(encrypt|decrypt|output|password-file|password-stdin|replace|format|max-cost|force|window|help|version)\b' | sort -u | wc -l)" -eq 12
check "--version prints the version" grep -qE '^coffrix [0-9]+\.[0-9]+\.[0-9]+$' <("$COFFRIX" --version)

# Usage errors: exit 1, one line, nothing touched. A password is at hand
# so that only the usage can be at fault.
before=$(listing)
while IFS='|' read -r what args; do
    eval "set -- $args"
    "$COFFRIX" "$@" <right >out 2>err
    status=$?
    check "usage: $what exits 1 with one line" all "test $status -eq 1" '! test -s out' 'one_line err'
done <<'EOF'
no mode|--password-stdin
both modes|--encrypt data.bin --decrypt data.bin.vlt --password-stdin
an unknown option|--encrypt data.bin --password-stdin --bogus
Qt's --help-all|--help-all
-o for several files|--encrypt data.bin other -o out.vlt --password-stdin
a new .vlt to standard output|--encrypt data.bin -o - --password-stdin
a .vlt from standard input|--decrypt - -o out --password-stdin
standard input without -o|--encrypt - --password-file right
standard input twice|--encrypt - -o out.vlt --password-stdin
--encrypt without its file|--password-stdin --encrypt
two files|--encrypt data.bin --encrypt original --password-stdin
an empty name|--encrypt '' --password-stdin
a file and standard input|--encrypt data.bin --password-file right --password-stdin
two password files|--encrypt data.bin --password-file right --password-file wrong
an unknown format|--encrypt data.bin --password-stdin --format weak
a format to decrypt|--decrypt data.bin.vlt --password-stdin --format classic
a cost without its memory|--decrypt data.bin.vlt --password-stdin --max-cost 4
a cost past the format's bounds|--decrypt data.bin.vlt --password-stdin --max-cost 17:1024
a cost to encrypt|--encrypt data.bin --password-stdin --max-cost 4:1024
EOF
check "usage errors change nothing" test "$(listing)" = "$before"
check "and leave the file as it was" same data.bin original

# A round trip: FILE.vlt in place of FILE, then FILE back; quiet on success.
# New files are strong; --format classic writes the older format.
magic() { test "$(head -c 8 "$1" | od -An -tx1 | tr -d ' ')" = 89564c540d0a1a0a; }
"$COFFRIX" --encrypt data.bin --password-file right --format classic
check "--format classic writes a file without the strong magic" all "test $? -eq 0" '! magic data.bin.vlt'
"$COFFRIX" --decrypt data.bin.vlt --password-file right
check "which decrypts as any other" same data.bin original
"$COFFRIX" --encrypt data.bin --password-file right >out 2>err
check "--encrypt exits 0 and says nothing" test $? -eq 0 -a ! -s out -a ! -s err
check "--encrypt leaves only FILE.vlt" test -f data.bin.vlt -a ! -e data.bin
check "and it is strong" magic data.bin.vlt
cp data.bin.vlt vlt.orig
"$COFFRIX" --decrypt data.bin.vlt --password-file wrong >out 2>err
check "a wrong password exits 2" test $? -eq 2
check "with *** Invalid Password *** alone" test "$(cat err)" = '*** Invalid Password ***'
check "and keeps the .vlt as it was, restoring nothing" all '! test -e data.bin' 'same data.bin.vlt vlt.orig'
"$COFFRIX" --decrypt data.bin.vlt --password-file right >out 2>err
check "--decrypt exits 0 and says nothing" test $? -eq 0 -a ! -s out -a ! -s err
check "--decrypt restores FILE and removes the .vlt" all '! test -e data.bin.vlt' 'same data.bin original'

# Started without standard descriptors, nothing meant for them lands in the
# files a job writes: each closed one is /dev/null.
for closed in '<&- >&- 2>&-' '<&-' '>&-' '2>&-'; do
    eval '"$COFFRIX" --encrypt data.bin --password-file right --format classic' "$closed"
    status=$?
    eval '"$COFFRIX" --decrypt data.bin.vlt --password-file right' "$closed"
    check "with $closed: both jobs exit 0 and the file comes back whole" \
        all "test $status -eq 0 -a $? -eq 0" 'same data.bin original'
done

# Password sources: standard input, a file's first line; one "\n" or "\r\n"
# comes off. The format's rule then holds, as in the password box: for a
# strong file 10 to 128 characters but control characters, taken in NFC;
# for a classic one 10 to 40 printable Latin-1 characters, given as UTF-8.
roundtrip() {  # roundtrip FORMAT ENCRYPT-PASSWORD-BYTES DECRYPT-PASSWORD-BYTES: by stdin, then by file
    printf "$2" | "$COFFRIX" --encrypt data.bin --password-stdin --format "$1" 2>err &&
        printf "$3" >pf && "$COFFRIX" --decrypt data.bin.vlt --password-file pf 2>>err &&
        same data.bin original
}
accepted=0
while IFS='|' read -r format what enc dec; do
    roundtrip "$format" "$enc" "$dec" || { echo "  refused: $what"; cat err; accepted=1; }
done <<'EOF'
strong|ten characters, no line end|ten chars!|ten chars!\n
strong|128 characters, a CRLF end|\360\237\224\221123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567\r\n|\360\237\224\221123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567
strong|any letters, the same in NFC|cre\314\200me \342\202\254 \320\226 \344\270\255|cr\303\250me \342\202\254 \320\226 \344\270\255\n
strong|only the first line counts|the first line\nand another\n|the first line
classic|ten characters, no line end|ten chars!|ten chars!\n
classic|forty characters, a CRLF end|0123456789012345678901234567890123456789\r\n|0123456789012345678901234567890123456789
classic|Latin-1 letters as UTF-8|caf\303\251 cr\303\250me \302\240\303\277|caf\303\251 cr\303\250me \302\240\303\277\r\n
EOF
check "passwords that keep the rule work from standard input and from a file" test $accepted -eq 0
refused=0
while IFS='|' read -r format what bytes; do
    printf "$bytes" | "$COFFRIX" --encrypt data.bin --password-stdin --format "$format" 2>err
    by_stdin=$?
    printf "$bytes" >pf
    "$COFFRIX" --encrypt data.bin --password-file pf --format "$format" 2>>err
    by_file=$?
    if [ $by_stdin -ne 1 ] || [ $by_file -ne 1 ] || [ "$(wc -l <err)" -ne 2 ]; then
        echo "  accepted or unclear: $what"; cat err; refused=1
    fi
done <<'EOF'
strong|nothing|
strong|nine characters|nine char\n
strong|129 characters|012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678\n
strong|a tab|tab\there is one\n
strong|a C1 control character|next \302\205 line\n
strong|a carriage return left after the line end comes off|carriage returns\r\r\n
strong|not UTF-8|caf\351 not utf-8 text\n
strong|a code point Unicode leaves unassigned|not yet \315\270 assigned\n
classic|nine characters|nine char\n
classic|forty-one characters|01234567890123456789012345678901234567890\n
classic|a tab|tab\there is one\n
classic|not UTF-8|caf\351 not utf-8 text\n
classic|a character beyond Latin-1|the euro \342\202\254 sign\n
EOF
check "passwords outside the rule are refused with one line each way" test $refused -eq 0
check "and the file is untouched" all '! test -e data.bin.vlt' 'same data.bin original'
"$COFFRIX" --encrypt data.bin --password-file missing.pass 2>err
check "an unreadable password file exits 1 with one line naming it" all "test $? -eq 1" 'one_line err' 'grep -q missing.pass err'
setsid -w "$COFFRIX" --encrypt data.bin </dev/null >out 2>err
check "without a terminal or a password option: exit 1" test $? -eq 1
check "with one line pointing to the options" all 'one_line err' 'grep -q -- --password-stdin err'
check "and the file is untouched" same data.bin original

# An existing output is never replaced without --replace; it is told before
# the password is asked for.
printf 'an older .vlt\n' >older
cp older data.bin.vlt
setsid -w "$COFFRIX" --encrypt data.bin </dev/null 2>err
check "an existing FILE.vlt refuses the job, with one line" all "test $? -eq 1" 'one_line err' "grep -q 'already exists' err"
check "and keeps both files" all 'same data.bin.vlt older' 'same data.bin original'
"$COFFRIX" --encrypt data.bin --password-file right --replace --format classic
check "--replace replaces it" all "test $? -eq 0" '! test -e data.bin' '! same data.bin.vlt older'
printf 'an older file\n' >data.bin
"$COFFRIX" --decrypt data.bin.vlt --password-file right 2>err
check "an existing restored file refuses decryption, with one line" \
    all "test $? -eq 1" 'test -e data.bin.vlt' 'one_line err' "grep -q 'already exists' err"
check "and keeps it" test "$(cat data.bin)" = "an older file"
"$COFFRIX" --decrypt data.bin.vlt --password-file right --replace
check "--replace replaces it with the right bytes" all "test $? -eq 0" '! test -e data.bin.vlt' 'same data.bin original'

# Several files, one password: each refused or failing file has its line,
# the others are done, and a summary ends it.
for name in one two three; do cp original "$name.bin"; done
"$COFFRIX" --encrypt one.bin missing.bin two.bin three.bin --password-file right --format classic 2>err
check "several files: exit 1 when one is missing" test $? -eq 1
check "with a line for it, the classic format's warning and a summary" \
    all "grep -q 'missing.bin' err" "grep -q 'warning: anyone' err" "grep -q '3 of 4 files done' err" \
    "test \$(wc -l <err) -eq 3"
check "and the others encrypted" all 'test -f one.bin.vlt -a -f two.bin.vlt -a -f three.bin.vlt' '! test -e one.bin'
"$COFFRIX" --decrypt one.bin.vlt two.bin.vlt three.bin.vlt --password-file right 2>err
check "and all decrypted with one password, quietly" all "test $? -eq 0" '! test -s err' \
    'same one.bin original' 'same two.bin original' 'same three.bin original'
"$COFFRIX" --encrypt one.bin --password-file right --format classic &&
    cp one.bin.vlt good.vlt && printf 'garbage' >bad.vlt
before=$(listing)
"$COFFRIX" --decrypt bad.vlt one.bin.vlt --password-file wrong 2>err
check "a wrong password for the first file that opens exits 2, nothing touched" \
    all "test $? -eq 2" "test \"\$(listing)\" = \"\$before\""
rm -f one.bin.vlt good.vlt bad.vlt two.bin three.bin one.bin

# One password for both formats: anyone who has a classic file can find its
# password, and with it open the strong files that share it. Every classic
# encryption warns, in one line; so does a batch that decrypted files of
# both formats with one password; files of one format decrypt quietly.
cp original mixed.bin
"$COFFRIX" --encrypt mixed.bin -o mixed-classic.vlt --password-file right --format classic 2>err
check "a classic encryption warns, in one line" all "test $? -eq 0" 'one_line err' \
    "grep -q '^coffrix: warning: anyone who has a file in the classic format can find its password' err"
cp original mixed.bin
"$COFFRIX" --encrypt mixed.bin -o mixed-strong.vlt --password-file right 2>err
check "a strong one does not" all "test $? -eq 0" '! test -s err'
"$COFFRIX" --decrypt mixed-classic.vlt mixed-strong.vlt --password-file right 2>err
check "decrypting both formats with one password warns once it is done, in one line" \
    all "test $? -eq 0" 'one_line err' "grep -q '^coffrix: warning: one password opened both classic and strong files' err" \
    'same mixed-classic original' 'same mixed-strong original'
rm -f mixed-classic mixed-strong

# Another name or folder for the output, and streams.
mkdir elsewhere
"$COFFRIX" --encrypt data.bin -o elsewhere/copy.vlt --password-file right --format classic
check "-o puts the .vlt elsewhere and removes the source" all "test $? -eq 0" 'test -f elsewhere/copy.vlt' '! test -e data.bin'
"$COFFRIX" --decrypt elsewhere/copy.vlt -o - --password-file right >streamed 2>err
check "-o - decrypts to standard output" all "test $? -eq 0" 'same streamed original' '! test -s err'
check "and keeps the .vlt" test -f elsewhere/copy.vlt
"$COFFRIX" --decrypt elsewhere/copy.vlt -o data.bin --password-file right
check "-o names the restored file" all "test $? -eq 0" 'same data.bin original' '! test -e elsewhere/copy.vlt'
"$COFFRIX" --encrypt - -o piped.vlt --password-file right --format classic <original
check "--encrypt - reads standard input" all "test $? -eq 0" 'test -f piped.vlt' 'same data.bin original'
"$COFFRIX" --decrypt piped.vlt -o - --password-file right | cmp -s - original
check "and what it wrote decrypts to it" test $? -eq 0
rm -f piped.vlt streamed

# Refused before the password, with the output's own reason, nothing
# touched: outputs that would write over what the run reads or has just
# written, an output naming a folder or in a missing one, a .vlt too short
# to be one. (No terminal and no password option: a run that got as far as
# the password would fail on that instead.)
printf 'first\n' >first
printf 'second\n' >second
"$COFFRIX" --encrypt first --password-file right --format classic && mv first.vlt a.vlt
"$COFFRIX" --encrypt second --password-file right --format classic && mv second.vlt a.VLT
printf 'an older a\n' >a
cp a.vlt copy && "$COFFRIX" --encrypt copy --password-file right --format classic && mv copy.vlt a.vlt.vlt
cp original e
: >empty.vlt
head -c 44 a.vlt >short.vlt
here=../$(basename "$PWD")
mine='a a.vlt a.VLT a.vlt.vlt e empty.vlt short.vlt'
before=$(listing)
sums=$(cat $mine | md5sum)
while IFS='|' read -r what args message; do
    eval "setsid -w \"\$COFFRIX\" $args" </dev/null 2>err
    status=$?
    check "refused before the password: $what" \
        all "test $status -eq 1" 'grep -qF "$message" err' "! grep -q 'password' err"
done <<'EOF2'
two .vlt restored to one name|--decrypt a.vlt a.VLT --replace|Cannot write a: a.VLT would be restored to it as well. a.vlt was not changed.
two .vlt restored to one name, each told|--decrypt a.vlt a.VLT|Cannot write a: a.vlt would be restored to it as well. a.VLT was not changed.
an output that is the file itself|--encrypt e -o e --replace|Cannot write e: it is the file to be encrypted itself.
the same through another path|--encrypt e -o "$here/e" --replace|it is the file to be encrypted itself
a .vlt restored over itself|--decrypt a.vlt -o a.vlt --replace|Cannot write a.vlt: it is the file to be decrypted itself.
standard output opened on the .vlt|--decrypt a.vlt -o - 1<>a.vlt|Cannot write standard output: it is a.vlt itself. a.vlt was not changed.
standard output appending to the .vlt|--decrypt a.vlt -o - >>a.vlt|Cannot write standard output: it is a.vlt itself.
an output that is another file of the run|--decrypt a.vlt.vlt a.vlt|Cannot write a.vlt: it is a.vlt, which this run works on too. a.vlt.vlt was not changed.
an output naming a folder|--decrypt a.vlt -o elsewhere/|Cannot write elsewhere/: it names a folder, not a file. a.vlt was not changed.
an output in a missing folder|--decrypt a.vlt -o missing/x|Could not write x: its folder missing cannot be opened (No such file or directory). a.vlt was not changed.
an empty .vlt|--decrypt empty.vlt|Could not decrypt empty.vlt: the file is damaged (too short to be a Coffrix file). empty.vlt was not changed.
a .vlt shorter than a header|--decrypt short.vlt|Could not decrypt short.vlt: the file is damaged (too short to be a Coffrix file).
EOF2
check "and nothing was touched" all 'test "$(listing)" = "$before"' 'test "$(cat $mine | md5sum)" = "$sums"'
rm -f $mine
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
folder|folder cannot be used: it is a folder
link|link cannot be used: it is a symbolic link
EOF
check "the link and its file are untouched" all 'test -L link' 'same data.bin original'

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
term "characters): =>$typed\r" "again: =>the other password\r" -- "$COFFRIX" --encrypt data.bin >shown
check "terminal: a mismatch exits 1 with one line" \
    all 'exited 1' "test \$(grep -c 'coffrix: ' shown) -eq 1" "grep -q 'passwords differ' shown"
check "and the file is untouched" all '! test -e data.bin.vlt' 'same data.bin original'
check "the prompt names the file and the rule" \
    grep -qF 'Password for data.bin (10 to 128 characters, no control characters): ' shown
term "characters): =>$typed\r" "again: =>$typed\r" -- "$COFFRIX" --encrypt data.bin >shown
check "terminal: a match encrypts" all 'exited 0' 'test -f data.bin.vlt' '! test -e data.bin'
check "what is typed is never shown" all '! grep -qF "$typed" shown'
check "progress shows on the terminal" grep -q 'Compressing File *[0-9]*%' shown
check "the terminal's echo is back" grep -qx 'echo on' shown
term --stderr err "characters): =>$typed\r" -- "$COFFRIX" --decrypt data.bin.vlt >shown
check "terminal: --decrypt asks once and decrypts" \
    all 'exited 0' "test \$(grep -c Password shown) -eq 1" 'same data.bin original'
check "with standard error on a pipe, no progress anywhere" all '! test -s err' "! grep -q % shown"
term "characters): =>the ri\x03" -- "$COFFRIX" --encrypt data.bin --format classic >shown
check "a classic prompt gives the classic rule" grep -qF '(10 to 40 printable Latin-1 characters): ' shown
check "terminal: Ctrl-C at the prompt exits 1, cancelled" all 'exited 1' 'grep -q cancelled shown'
check "and gives the terminal its echo back" grep -qx 'echo on' shown
check "and changes nothing" all '! test -e data.bin.vlt' 'same data.bin original'
# --password-stdin with the terminal on standard input is asked as above.
term "characters): =>$typed\r" "again: =>the other password\r" -- "$COFFRIX" --encrypt data.bin --password-stdin >shown
check "--password-stdin on a terminal: no echo, asked twice, a mismatch exits 1" \
    all 'exited 1' '! grep -qF "$typed" shown' "grep -q 'passwords differ' shown" 'grep -qx "echo on" shown'
term "characters): =>$typed\r" "again: =>$typed\r" -- "$COFFRIX" --encrypt data.bin --password-stdin >shown
check "and a match encrypts" all 'exited 0' 'test -f data.bin.vlt' '! grep -qF "$typed" shown'
term --stderr err "characters): =>$typed\r" -- "$COFFRIX" --decrypt data.bin.vlt --password-stdin >shown
check "asked once to decrypt" all 'exited 0' "test \$(grep -c Password shown) -eq 1" 'same data.bin original'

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
