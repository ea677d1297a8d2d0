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
    test "$("$COFFRIX" --help | grep -oE -- '--(encrypt|decrypt|output|password-file|password-stdin|replace|format|force|window|help|version)\b' | sort -u | wc -l)" -eq 11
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
check "with a line for it and a summary" \
    all "grep -q 'missing.bin' err" "grep -q '3 of 4 files done' err" "test \$(wc -l <err) -eq 2"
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

# Memory that cannot be locked (a low ulimit -l; root needs its privilege
# to lock taken away too) is said once, and the jobs go on.
unlocked=()
[ "$(id -u)" -eq 0 ] && unlocked=(setpriv --inh-caps=-ipc_lock --bounding-set=-ipc_lock)
( ulimit -l 0 && exec "${unlocked[@]}" "$COFFRIX" --encrypt data.bin --password-file right --format classic ) 2>err
check "memory that cannot be locked: said once on standard error, the job done" \
    all "test \$(grep -c 'could not be locked' err) -eq 1" 'one_line err' 'test -f data.bin.vlt'
"$COFFRIX" --decrypt data.bin.vlt --password-file right 2>err
check "and not said when it can" all '! test -s err' 'same data.bin original'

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

exit $((failures > 0))
