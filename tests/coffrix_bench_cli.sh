#!/usr/bin/env bash
# coffrix-bench's command line: effects on files, exit codes and messages.
set -u
BENCH=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0
check() {  # check DESCRIPTION CONDITION...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

printf 'the right password\n' >right
printf 'the wrong password\n' >wrong
printf 'short\n' >short
printf 'caf\xc3\xa9 \xe2\x82\xac password\n' >euro
head -c 300000 /dev/urandom >data.bin
cp data.bin original

"$BENCH" encrypt data.bin --password-file right --seed1 123456789012345 --seed2 987654321012345
check "encrypt exits 0" test $? -eq 0
check "encrypt leaves only FILE.vlt" test -f data.bin.vlt -a ! -e data.bin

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

mkdir folder
"$BENCH" encrypt folder --password-file right 2>err
check "a folder exits 1" test $? -eq 1

"$BENCH" encrypt data.bin --password-file short 2>err
check "a short password exits 1" test $? -eq 1
"$BENCH" encrypt data.bin --password-file euro 2>err
check "a password outside Latin-1 exits 1" test $? -eq 1
check "and names the cause" grep -q 'Latin-1' err
check "the file is untouched by refused runs" cmp -s data.bin original

"$BENCH" encrypt data.bin --password-file right --seed1 12345 --seed2 987654321012345 2>err
check "seeds that cannot be sealed exit 1" test $? -eq 1
check "and leave the file" cmp -s data.bin original

"$BENCH" encrypt data.bin --password-file right --seed1 12x 2>err
check "a malformed seed is a usage error" test $? -eq 64

"$BENCH" encrypt data.bin --password-file right
check "encrypt with fresh seeds exits 0" test $? -eq 0
"$BENCH" decrypt data.bin.vlt --password-file right
check "and decrypts" cmp -s data.bin original

# A file size limit stands for a full disk: the job fails, the file stays.
head -c 3000000 /dev/urandom >big.bin
cp big.bin big.orig
before=$(ls -A | sort)
prlimit --fsize=1000000 -- "$BENCH" encrypt big.bin --password-file right 2>err
check "a full disk exits 1" test $? -eq 1
check "and names the place and the cause" grep -q "$dir/.*File too large.*big.bin was not changed" err
check "the file is intact and nothing is left beside it" \
    test "$(ls -A | sort)" = "$before" -a -n "$(cmp big.bin big.orig && echo same)"
"$BENCH" encrypt big.bin --password-file right
cp big.bin.vlt big.vlt.orig
prlimit --fsize=1000000 -- "$BENCH" decrypt big.bin.vlt --password-file right 2>err
check "a full disk while decrypting exits 1" test $? -eq 1
check "and keeps the .vlt as it was" cmp -s big.bin.vlt big.vlt.orig
check "with no restored file" test ! -e big.bin

# A name that looks like an option, after "--".
cp original ./-dash.txt
"$BENCH" encrypt --password-file right -- -dash.txt
check "a leading dash round-trips" test -f ./-dash.txt.vlt
"$BENCH" decrypt --password-file right -- -dash.txt.vlt
check "and decrypts" cmp -s ./-dash.txt original

exit $((failures > 0))
