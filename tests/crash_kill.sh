#!/usr/bin/env bash
# Kills coffrix-bench with SIGKILL at points spread over encryption and
# decryption jobs and checks, after every kill, that the user's data is
# whole: the source untouched, or a complete .vlt that decrypts to it --
# never neither -- and no partial file under a final name.
#
#   crash_kill.sh COFFRIX-BENCH [KILLS-PER-JOB] [SIZE-MB]
set -u
BENCH=$(realpath "$1")
KILLS=${2:-24}
SIZE_MB=${3:-30}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'crash test password\n' >pass
# Text-like data, so that compressing takes a while.
{ tar cf - -C / usr/include 2>/dev/null; head -c $((SIZE_MB * 1000000)) /dev/urandom; } |
    head -c $((SIZE_MB * 1000000)) >original
mkdir job check
failures=0 landed=0
# Strong files at Argon2id's least cost: the kills are to land on the work
# with files, not on the key.
quick=(--cost 1:8)
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# How long an undisturbed job takes, in milliseconds.
timed() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
cp original job/data
enc_ms=$(timed "$BENCH" encrypt job/data --password-file pass "${quick[@]}")
cp job/data.vlt reference.vlt
dec_ms=$(timed "$BENCH" decrypt job/data.vlt --password-file pass)
cmp -s job/data original || fail "an undisturbed round trip differs"
rm -f job/*
echo "undisturbed: encrypt ${enc_ms} ms, decrypt ${dec_ms} ms"

# Decrypts a .vlt elsewhere and compares it with the original.
decrypts_to_original() {
    rm -f check/*
    cp "$1" check/data.vlt
    "$BENCH" decrypt check/data.vlt --password-file pass >/dev/null 2>&1 && cmp -s check/data original
}

# kill_at OPERATION INPUT DELAY-MS: starts the job, kills it after the delay.
kill_at() {
    local pid seconds
    seconds=$(awk -v ms="$3" 'BEGIN {printf "%.3f", ms / 1000}')
    local extra=()
    [ "$1" = encrypt ] && extra=("${quick[@]}")
    "$BENCH" "$1" "$2" --password-file pass "${extra[@]}" >/dev/null 2>&1 &
    pid=$!
    sleep "$seconds"
    if kill -9 "$pid" 2>/dev/null; then landed=$((landed + 1)); fi
    wait "$pid" 2>/dev/null
}

for ((i = 0; i < KILLS; i++)); do
    delay=$((enc_ms * i / (KILLS - 4)))   # the last few land after the end
    rm -f job/*
    cp original job/data
    kill_at encrypt job/data "$delay"
    extra=$(ls -A job | grep -vx -e data -e data.vlt)
    [ -z "$extra" ] || fail "encrypt killed at ${delay} ms left: $extra"
    if [ -e job/data ]; then
        cmp -s job/data original || fail "encrypt killed at ${delay} ms changed the source"
    fi
    if [ -e job/data.vlt ]; then
        decrypts_to_original job/data.vlt || fail "encrypt killed at ${delay} ms left a .vlt that does not decrypt to the source"
    fi
    [ -e job/data ] || [ -e job/data.vlt ] || fail "encrypt killed at ${delay} ms left neither the source nor a .vlt"
done

for ((i = 0; i < KILLS; i++)); do
    delay=$((dec_ms * i / (KILLS - 4)))
    rm -f job/*
    cp reference.vlt job/data.vlt
    kill_at decrypt job/data.vlt "$delay"
    extra=$(ls -A job | grep -vx -e data -e data.vlt)
    [ -z "$extra" ] || fail "decrypt killed at ${delay} ms left: $extra"
    if [ -e job/data.vlt ]; then
        cmp -s job/data.vlt reference.vlt || fail "decrypt killed at ${delay} ms changed the .vlt"
    fi
    if [ -e job/data ]; then
        cmp -s job/data original || fail "decrypt killed at ${delay} ms left a partial restored file"
    fi
    [ -e job/data ] || [ -e job/data.vlt ] || fail "decrypt killed at ${delay} ms left neither the .vlt nor the file"
done

echo "$((2 * KILLS)) kills tried, $landed landed while a job was running; $failures failures"
exit $((failures > 0))
