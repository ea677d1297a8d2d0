#!/usr/bin/env bash
# coffrix-bench's command line: effects on files, exit codes and messages.
set -u
BENCH=$1
source "$(dirname "${BASH_SOURCE[0]}")/cli_support.sh"
# Strong files at Argon2id's least cost, so that the runs stay quick; one
# run below keeps the default.
quick=(--cost 1:8)
classic=(--format classic --seed1 123456789012345 --seed2 987654321012345)
# The independent writer's reader (tests/tools/vltgen.py): what this
# program writes, in either format, must open there to the source's bytes.
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/tools" && pwd)
opens_elsewhere() {  # opens_elsewhere VLT PASSWORD ORIGINAL
    /usr/bin/python3 - "$tools" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import vltgen
outcome, data, _ = vltgen.open_vlt(open(sys.argv[2], "rb").read(), sys.argv[3])
sys.exit(0 if outcome == "success" and data == open(sys.argv[4], "rb").read() else 1)
PY
}

printf 'the right password\n' >right
printf 'the wrong password\n' >wrong
printf 'short\n' >short
printf 'caf\xc3\xa9 \xe2\x82\xac password\n' >euro
head -c 300000 /dev/urandom >data.bin
cp data.bin original

"$BENCH" encrypt data.bin --password-file right "${classic[@]}"
check "encrypt exits 0" test $? -eq 0
check "encrypt leaves only FILE.vlt" test -f data.bin.vlt -a ! -e data.bin
check "--format classic writes no magic" test "$(head -c 8 data.bin.vlt | od -An -tx1 | tr -d ' ')" != 89564c540d0a1a0a
check "and the independent reader opens it" opens_elsewhere data.bin.vlt 'the right password' original

"$BENCH" decrypt data.bin.vlt --password-file wrong 2>err
check "wrong password exits 2" test $? -eq 2
check "wrong password says so" grep -qx '\*\*\* Invalid Password \*\*\*' err
check "wrong password keeps the .vlt" test -f data.bin.vlt -a ! -e data.bin

"$BENCH" decrypt data.bin.vlt --password-file right
check "decrypt exits 0" test $? -eq 0
check "decrypt restores the file" cmp -s data.bin original
check "decrypt removes the .vlt" test ! -e data.bin.vlt

"$BENCH" encrypt missing.txt --password-file right 2>err
check "a missing file exits 1" test $? -eq 1
check "with one line naming the file" test "$(wc -l <err)" -eq 1 -a -n "$(grep missing.txt err)"

# A folder becomes one strong folder.vlt and comes back as it was: files in
# subfolders, an empty one, a symbolic link, a hard link, an empty folder.
mkdir -p folder/sub/deeper folder/empty
cp original folder/sub/data.bin
printf 'note\n' >folder/note.txt
: >folder/sub/deeper/nothing
ln -s ../note.txt folder/sub/link
ln folder/note.txt folder/sub/deeper/same.txt
treelist() { /usr/bin/python3 "$tools/treelist.py" "$@"; }
treelist folder >tree.before
for refused in "--format classic" "--format strong1"; do
    "$BENCH" encrypt folder --password-file right "${quick[@]}" $refused 2>err
    check "a folder with $refused is refused" test $? -eq 1 -a -n "$(tail -n 1 err | grep 'only in the strong format')"
    check "and left as it was, nothing written" test "$(treelist folder)" = "$(cat tree.before)" -a ! -e folder.vlt
done
"$BENCH" encrypt folder/ --password-file right "${quick[@]}" --level 5 --timing 2>err
check "a folder encrypts" test $? -eq 0 -a -f folder.vlt -a ! -e folder
check "--timing counts a folder's progress reports" grep -Eq '^Progress +[1-9][0-9]* reports, longest gap [0-9]+ ms' err
check "and the independent reader opens it" /usr/bin/python3 - "$tools" folder.vlt <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import vltgen
outcome, data, _ = vltgen.open_vlt(open(sys.argv[2], "rb").read(), "the right password")
sys.exit(0 if outcome == "success" and data[257:262] == b"ustar" else 1)
PY
mkdir folder
"$BENCH" decrypt folder.vlt --password-file right --replace 2>err
check "a folder is never restored over one" test $? -eq 1 -a -f folder.vlt
rmdir folder
"$BENCH" decrypt folder.vlt --password-file right --timing 2>err
check "and decrypts to the same tree" test $? -eq 0 -a ! -e folder.vlt -a "$(treelist folder)" = "$(cat tree.before)"
check "with the reports counted" grep -Eq '^Progress +[1-9][0-9]* reports' err
rm -rf folder tree.before

"$BENCH" encrypt data.bin --password-file short 2>err
check "a short password exits 1" test $? -eq 1
"$BENCH" encrypt data.bin --password-file euro "${classic[@]}" 2>err
check "a classic password outside Latin-1 exits 1" test $? -eq 1
check "and names the cause" grep -q 'Latin-1' err
check "the file is untouched by refused runs" cmp -s data.bin original

"$BENCH" encrypt data.bin --password-file right --format classic --seed1 12345 --seed2 987654321012345 2>err
check "seeds that cannot be sealed exit 1" test $? -eq 1
check "and leave the file" cmp -s data.bin original

"$BENCH" encrypt data.bin --password-file right --format classic --seed1 12x 2>err
check "a malformed seed is refused" test $? -eq 1
"$BENCH" encrypt data.bin --password-file right --seed1 123456789012345 --seed2 987654321012345 2>err
check "seeds are for classic files only" test $? -eq 1 -a -n "$(grep -- '--format classic' err)"

"$BENCH" encrypt data.bin --password-file right --format classic
check "classic with fresh seeds exits 0" test $? -eq 0
"$BENCH" decrypt data.bin.vlt --password-file right
check "and decrypts" cmp -s data.bin original

# Strong is the default: the magic, and a key that takes its time.
start=$(date +%s%N)
"$BENCH" encrypt data.bin --password-file euro
check "a strong file at the default cost exits 0" test $? -eq 0
check "and begins with the magic" test "$(head -c 8 data.bin.vlt | od -An -tx1 | tr -d ' ')" = 89564c540d0a1a0a
check "and took at least a quarter second for its key" test $(( ($(date +%s%N) - start) / 1000000 )) -ge 250
check "and the independent reader opens it" opens_elsewhere data.bin.vlt "$(printf 'caf\xc3\xa9 \xe2\x82\xac password')" original
"$BENCH" decrypt data.bin.vlt --password-file wrong 2>err
check "a wrong password on a strong file exits 2" test $? -eq 2 -a -n "$(grep -x '\*\*\* Invalid Password \*\*\*' err)"
"$BENCH" decrypt data.bin.vlt --password-file euro
check "a strong password may hold any printable character" cmp -s data.bin original

# The bench alone also writes strong version 1, and version 2 at other zstd
# levels: each is the version asked for, opens in the independent reader
# and round-trips; the level changes what the frames take.
head -c 300000 /dev/urandom | od -An -tx1 >text.txt
cp text.txt text.orig
for case in "strong1|1" "strong2|2" "strong2 --level 1|2" "strong2 --level 5|2" "strong --level 19|2"; do
    args=${case%|*} version=${case#*|}
    "$BENCH" encrypt text.txt --password-file right "${quick[@]}" --format $args
    check "--format $args exits 0" test $? -eq 0
    check "and writes version $version" test "$(head -c 9 text.txt.vlt | tail -c 1 | od -An -tu1 | tr -d ' ')" = "$version"
    wc -c <text.txt.vlt >"size $args"
    check "and the independent reader opens it" opens_elsewhere text.txt.vlt 'the right password' text.orig
    "$BENCH" decrypt text.txt.vlt --password-file right
    check "and it decrypts" cmp -s text.txt text.orig
done
check "level 1 makes larger frames than level 5" test "$(cat 'size strong2 --level 1')" -gt "$(cat 'size strong2 --level 5')"
for bad in "--format strong3" "--format strong1 --level 3" "--format classic --level 3" "--level 0" "--level 20" \
    "--level 2.5"; do
    "$BENCH" encrypt text.txt --password-file right "${quick[@]}" $bad 2>err
    check "$bad is refused in one line, nothing written" test $? -eq 1 -a "$(wc -l <err)" -eq 1 -a ! -e text.txt.vlt
done
"$BENCH" encrypt text.txt --password-file right "${quick[@]}" --format strong1
"$BENCH" decrypt text.txt.vlt --password-file right --format strong1 2>err
check "--format strong1 is for encrypt only" test $? -eq 1 -a -e text.txt.vlt
# codec runs the format's own compressed form, and seals it when strong.
"$BENCH" codec text.orig >codec.out
check "codec on version 2: frames, sealed" test -n "$(grep ' in [0-9]* frames' codec.out)" -a -n "$(grep '^seal ' codec.out)"
"$BENCH" codec text.orig --format classic >codec.out
check "codec on classic: members, nothing sealed" test -n "$(grep ' in [0-9]* members' codec.out)" -a -z "$(grep '^seal ' codec.out)"
rm -f text.txt.vlt text.orig "size "* codec.out

# A key that costs more than a reader spends by default is refused;
# --max-cost allows it.
"$BENCH" encrypt data.bin --password-file right --cost 5:8
"$BENCH" decrypt data.bin.vlt --password-file right 2>err
check "a key of 5 passes is refused by default, in one line" \
    test $? -eq 1 -a "$(wc -l <err)" -eq 1 -a -n "$(grep -F -- '5 passes over 8 MiB' err)"
"$BENCH" decrypt data.bin.vlt --password-file right --max-cost 5:8
check "and opens with --max-cost" cmp -s data.bin original

# A file size limit stands for a full disk: the job fails, the file stays.
head -c 3000000 /dev/urandom >big.bin
cp big.bin big.orig
before=$(ls -A | sort)
prlimit --fsize=1000000 -- "$BENCH" encrypt big.bin --password-file right "${quick[@]}" 2>err
check "a full disk exits 1" test $? -eq 1
check "and names the place and the cause" grep -q "$dir/.*File too large.*big.bin was not changed" err
check "the file is intact and nothing is left beside it" \
    test "$(ls -A | sort)" = "$before" -a -n "$(cmp big.bin big.orig && echo same)"
"$BENCH" encrypt big.bin --password-file right "${quick[@]}"
cp big.bin.vlt big.vlt.orig
prlimit --fsize=1000000 -- "$BENCH" decrypt big.bin.vlt --password-file right 2>err
check "a full disk while decrypting exits 1" test $? -eq 1
check "and keeps the .vlt as it was" cmp -s big.bin.vlt big.vlt.orig
check "with no restored file" test ! -e big.bin

# A name that looks like an option, after "--".
cp original ./-dash.txt
"$BENCH" encrypt --password-file right "${quick[@]}" -- -dash.txt
check "a leading dash round-trips" test -f ./-dash.txt.vlt
"$BENCH" decrypt --password-file right -- -dash.txt.vlt
check "and decrypts" cmp -s ./-dash.txt original

# Passwords the password box could never type are refused; the first line
# counts, with its line end ("\n" or "\r\n") taken off.
refused=0
for bad in 'tab\there is one' 'nul\000 is in it' 'esc\033 is in it' 'del\177 is in it' \
    'next line \302\205 is C1' 'carriage returns\r\r\n' 'ten chars' 'not \377 UTF-8 at all'; do
    printf "$bad" >badpass
    for format in strong classic; do
        "$BENCH" encrypt data.bin --password-file badpass --format "$format" 2>err
        if [ $? -ne 1 ] || [ "$(wc -l <err)" -ne 1 ]; then echo "accepted or unclear ($format): $bad"; refused=1; fi
    done
done
check "passwords the box cannot type are refused with one line" test $refused -eq 0
check "and the file is untouched" cmp -s data.bin original
accepted=0
for good in 'with one line end\n' 'with one crlf end\r\n' 'without a line end' 'caf\303\251 cr\303\250me 10' \
    'the first line\n\nand more\n'; do
    printf "$good" >goodpass
    "$BENCH" encrypt data.bin --password-file goodpass "${classic[@]}" 2>err &&
        "$BENCH" decrypt data.bin.vlt --password-file goodpass 2>>err || { echo "refused: $good"; cat err; accepted=1; }
    "$BENCH" encrypt data.bin --password-file goodpass "${quick[@]}" 2>err &&
        "$BENCH" decrypt data.bin.vlt --password-file goodpass 2>>err || { echo "refused: $good"; cat err; accepted=1; }
done
check "passwords the box can type are taken" test $accepted -eq 0
check "and round-trip" cmp -s data.bin original

# An existing output is never replaced without --replace.
printf 'an older .vlt\n' >data.bin.vlt
"$BENCH" encrypt data.bin --password-file right "${quick[@]}" 2>err
check "an existing .vlt refuses the job" test $? -eq 1 -a "$(wc -l <err)" -eq 1
check "and says so" grep -q 'already exists' err
check "and keeps both files" test "$(cat data.bin.vlt)" = "an older .vlt" -a -n "$(cmp data.bin original && echo same)"
"$BENCH" encrypt data.bin --password-file right --replace "${quick[@]}"
check "--replace replaces it" test $? -eq 0 -a ! -e data.bin
cp original data.bin
"$BENCH" decrypt data.bin.vlt --password-file right 2>err
check "an existing restored name refuses decryption" test $? -eq 1 -a -e data.bin.vlt
"$BENCH" decrypt data.bin.vlt --password-file right --replace
check "and --replace replaces it" test $? -eq 0 -a ! -e data.bin.vlt
check "with the right bytes" cmp -s data.bin original

# Started without standard descriptors, the jobs put nothing meant for them
# into the files they write: each closed one is /dev/null.
for closed in '<&- >&- 2>&-' '<&-' '>&-' '2>&-'; do
    cp original data.bin
    eval '"$BENCH" encrypt data.bin --password-file right --timing "${quick[@]}"' "$closed"
    status=$?
    eval '"$BENCH" decrypt data.bin.vlt --password-file right --timing' "$closed"
    check "with $closed: both jobs exit 0 and the file comes back whole" \
        test $status -eq 0 -a $? -eq 0 -a -n "$(cmp data.bin original && echo same)"
done

# SIGTERM and SIGINT cancel a job: exit 1, "cancelled", nothing changed.
head -c 150000000 /dev/urandom >long.bin
cp long.bin long.orig
before=$(ls -A | sort)
for signal in TERM INT; do
    set -m  # a job of its own, so that SIGINT is not ignored in the background
    "$BENCH" encrypt long.bin --password-file right "${quick[@]}" 2>err &
    job=$!
    set +m
    check "SIG$signal: the job is under way" wait_for_work "$job"
    kill -s "$signal" "$job"
    wait "$job"
    status=$?
    check "SIG$signal cancels with exit 1" test "$status" -eq 1
    check "and says cancelled" grep -qi 'cancelled' err
    check "and changes nothing" test "$(ls -A | sort)" = "$before"
done
check "the file is intact" cmp -s long.bin long.orig
rm -f long.bin long.orig

# cancel-latency says what each round came to: on a file of one block,
# some stages never reach half way, and the job then ends as it would.
printf 'one block\n' >tiny.txt
"$BENCH" cancel-latency tiny.txt --password-file right "${quick[@]}" >latency
check "cancel-latency exits 0" test $? -eq 0
check "with a round for each stage and point" test "$(grep -c '  cancelled$\|no stop asked' latency)" -eq 12
# A quick key's stage is stopped only if it still runs after 100 ms, which
# a loaded machine may reach: either ending is right, nothing else.
check "a key's stage ends under 100 ms or is stopped" \
    grep -Eq '^Checking Password *0 *(-  no stop asked: the stage took less than 100 ms; the job succeeded| [0-9.]+  (cancelled|finished before it saw the stop))$' latency
check "a stop at the start of a stage cancels" grep -q '^Compressing File *0 .* cancelled$' latency
check "half way through one block is never reached" \
    grep -q '^Encrypting File *50 *-  no stop asked: the stage never reached 50%; the job succeeded$' latency
check "and leaves nothing of its own" test "$(ls tiny.txt*)" = tiny.txt

if ! sanitized; then
    # Memory that cannot be locked is said once (root needs its privilege to
    # lock taken away too).
    unlocked=()
    [ "$(id -u)" -eq 0 ] && unlocked=(setpriv --inh-caps=-ipc_lock --bounding-set=-ipc_lock)
    ( ulimit -l 0 && exec "${unlocked[@]}" "$BENCH" encrypt tiny.txt --password-file right "${quick[@]}" ) 2>err
    check "memory that cannot be locked: said once" test "$(grep -c 'could not be locked' err)" -eq 1
    check "and the job done" test -f tiny.txt.vlt
fi

exit $((failures > 0))
