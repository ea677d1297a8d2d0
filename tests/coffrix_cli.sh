#!/usr/bin/env bash
# coffrix's command line from the outside: no display, help and usage,
# round trips, the password's sources, --replace, several files, the
# outputs it refuses before the password, exit codes and messages. Its
# edges (streams, odd files, the terminal, signals, key costs, large
# batches) are in coffrix_cli_edges.sh, which ctest runs at the same time.
set -u
COFFRIX=$1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
source "$(dirname "${BASH_SOURCE[0]}")/coffrix_cli_setup.sh"

# Help and version need no display and no terminal.
for args in --help -h --version -v; do
    setsid -w "$COFFRIX" $args >out 2>err </dev/null
    status=$?
    check "$args exits 0 without a display, on standard output only" \
        test $status -eq 0 -a -s out -a ! -s err
done
check "--help names every option" \
    test "$("$COFFRIX" --help | grep -oE -- '--(encrypt|decrypt|output|keep|remove|password-file|password-stdin|replace|format|max-cost|force|leave-out-unreadable|progress|window|help|version)\b' | sort -u | wc -l)" -eq 16
check "--help says that -o keeps the source unless --remove" grep -q 'With -o the source is kept unless --remove' <("$COFFRIX" --help)
check "--version prints the version" grep -qE '^coffrix [0-9]+\.[0-9]+\.[0-9]+$' <("$COFFRIX" --version)

# The windows without a display: one sentence that points to the command
# line, exit 1, the file left as it is (Qt alone would abort).
for args in '' data.bin; do
    setsid -w "$COFFRIX" $args >out 2>err </dev/null
    status=$?
    check "coffrix${args:+ $args} without a display says so and exits 1" all "test $status -eq 1" '! test -s out' \
        'test "$(cat err)" = "No display: use --encrypt or --decrypt (see coffrix --help)."' 'same data.bin original'
done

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
a mode without its files|-e --password-stdin
both modes, short|-e -d data.bin --password-stdin
--keep and --remove together|-e data.bin -o out.vlt -k --remove --password-stdin
--remove without -o|-e data.bin --remove --password-stdin
--remove with standard output|-e data.bin -o - --remove --password-stdin
--remove with standard input|-e - -o out.vlt --remove --password-file right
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

# The test runs with keys at the least cost (tests/tools/quick_key.cpp); one
# round trip spends the default cost, as the program does when it ships.
env -u LD_PRELOAD "$COFFRIX" --encrypt data.bin --password-file right &&
    env -u LD_PRELOAD "$COFFRIX" --decrypt data.bin.vlt --password-file wrong 2>err
status=$?
env -u LD_PRELOAD "$COFFRIX" --decrypt data.bin.vlt --password-file right
check "at the real default cost the round trip holds and a wrong password is told" \
    all "test $status -eq 2 -a $? -eq 0" 'same data.bin original'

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

# The modes take no value: the files are the arguments, wherever they
# stand; -k keeps the sources.
for name in one two; do cp original "$name.bin"; done
"$COFFRIX" -e --password-file right one.bin --format classic two.bin 2>/dev/null
check "-e encrypts the files given as arguments" all "test $? -eq 0" 'test -f one.bin.vlt -a -f two.bin.vlt' \
    '! test -e one.bin' '! test -e two.bin'
"$COFFRIX" -d -k --password-file right one.bin.vlt two.bin.vlt
check "-d -k restores them and keeps the .vlt files" all "test $? -eq 0" 'same one.bin original' \
    'same two.bin original' 'test -f one.bin.vlt -a -f two.bin.vlt'
rm -f one.bin.vlt two.bin.vlt
"$COFFRIX" --encrypt -k one.bin --password-file right --format classic 2>/dev/null
check "--encrypt -k keeps the source" all "test $? -eq 0" 'test -f one.bin.vlt' 'same one.bin original'
rm -f one.bin one.bin.vlt two.bin

# Another name or folder for the output, and streams. With -o the source is
# kept unless --remove is given; nothing is removed for a stream.
mkdir elsewhere
"$COFFRIX" --encrypt data.bin -o elsewhere/copy.vlt --password-file right --format classic 2>/dev/null
check "-o puts the .vlt elsewhere and keeps the source" all "test $? -eq 0" 'test -f elsewhere/copy.vlt' 'same data.bin original'
"$COFFRIX" --decrypt elsewhere/copy.vlt -o - --password-file right >streamed 2>err
check "-o - decrypts to standard output" all "test $? -eq 0" 'same streamed original' '! test -s err'
check "and keeps the .vlt" test -f elsewhere/copy.vlt
"$COFFRIX" --decrypt elsewhere/copy.vlt -o restored --password-file right
check "-o names the restored file and keeps the .vlt" all "test $? -eq 0" 'same restored original' 'test -f elsewhere/copy.vlt'
"$COFFRIX" --decrypt elsewhere/copy.vlt -o restored --replace --remove --password-file right
check "-o with --remove removes the .vlt once restored" all "test $? -eq 0" 'same restored original' '! test -e elsewhere/copy.vlt'
"$COFFRIX" --encrypt data.bin -o elsewhere/copy.vlt --remove --password-file right --format classic 2>/dev/null
check "-o with --remove removes the source once encrypted" all "test $? -eq 0" 'test -f elsewhere/copy.vlt' '! test -e data.bin'
"$COFFRIX" --decrypt elsewhere/copy.vlt -o data.bin --remove --password-file right
check "and it restores" all "test $? -eq 0" 'same data.bin original' '! test -e elsewhere/copy.vlt'
rm -f restored

# A new .vlt to standard output, from a file or from standard input:
# quiet, nothing removed, and it decrypts.
while IFS='|' read -r what args; do
    eval "\"\$COFFRIX\" $args" >streamed.vlt 2>err
    status=$?
    "$COFFRIX" -d streamed.vlt -o - --password-file right 2>>err | cmp -s - original
    back=("${PIPESTATUS[@]}")
    check "$what: exit 0, quiet, the source kept, and it decrypts" \
        all "test $status -eq 0 -a ${back[0]} -eq 0 -a ${back[1]} -eq 0" '! test -s err' 'same data.bin original'
done <<'EOF2'
-e FILE -o -|-e data.bin -o - --password-file right
-e - -o -|-e - -o - --password-file right <original
EOF2
rm -f streamed.vlt

# A reader that goes away ends the run quietly with status 1, and keeps
# the file it was reading. More than a pipe holds, so that the writer
# meets the closed end.
head -c 3000000 /dev/urandom >big.bin
cp big.bin big.orig
"$COFFRIX" -e big.bin -o big.vlt --password-file right
for args in '-d big.vlt' '-e big.bin'; do
    "$COFFRIX" $args -o - --password-file right 2>err | head -c 10 >/dev/null
    status=${PIPESTATUS[0]}
    check "coffrix $args -o - | head: exit 1, nothing said" all "test $status -eq 1" '! test -s err'
done
check "and both files are kept" all 'test -f big.vlt' 'same big.bin big.orig'
rm -f big.bin big.orig big.vlt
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

exit $((failures > 0))
