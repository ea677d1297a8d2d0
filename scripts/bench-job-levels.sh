#!/usr/bin/env bash
# The whole jobs at each zstd level strong version 2 may write: on the three
# benchmark sets (see corpora.sh), coffrix-bench encrypts each set at every
# level (--level) and decrypts what it wrote, in alternation with age -r
# and age -d on the same set, and prints each level's .vlt size (against
# the set and against gzip -6's output), its jobs' MB/s with their key
# stage set aside (from --timing), and their speed as a multiple of age's,
# the measure of the speed goals. Each job flushes its output, reads the
# new file back from the device and checks it, as the program's do; age's
# output is flushed with sync FILE. The key is at its least cost (1:8),
# and set aside all the same.
#
#   scripts/bench-job-levels.sh                   # 200 MB sets, 3 rounds
#   scripts/bench-job-levels.sh --mb 50
#   ROUNDS=5 LEVELS="1 3" CORPORA=text scripts/bench-job-levels.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 200 "$@"
ROUNDS=${ROUNDS:-3}
LEVELS=${LEVELS:-1 2 3 5}
CORPORA=${CORPORA:-text binary random}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-job-levels}

ensure_packages "${COFFRIX_PACKAGES[@]}" age gzip tar
bench_in_workspace
printf 'level benchmark passphrase\n' >pass
age-keygen -o age.key 2>/dev/null
RECIPIENT=$(age-keygen -y age.key)
BYTES=$((SIZE_MB * 1000 * 1000))

echo "Building the sets ($SIZE_MB MB each)..."
for corpus in $CORPORA; do
    build_corpus "$corpus" "$BYTES" "$corpus.src"
done

# One timed job, in milliseconds with its key stage taken off: level $3 of
# corpus $1, or age when the level is "age".
run() {
    local corpus=$1 op=$2 level=$3 start end
    rm -f work work.vlt work.out
    sync
    if [ "$level" = age ]; then
        start=$(date +%s%N)
        case $op in
            enc) age -r "$RECIPIENT" -o work.out "$corpus.src" ;;
            dec) age -d -i age.key -o work.out "$corpus.age" ;;
        esac
        sync work.out
        end=$(date +%s%N)
        echo $(((end - start) / 1000000))
        return
    fi
    case $op in
        enc) cp "$corpus.src" work ;;
        dec) cp "$corpus.$level.vlt" work.vlt ;;
    esac
    sync
    start=$(date +%s%N)
    case $op in
        enc) "$BENCH" encrypt work --password-file pass --cost 1:8 --level "$level" --timing 2>timing ;;
        dec) "$BENCH" decrypt work.vlt --password-file pass --timing 2>timing ;;
    esac
    end=$(date +%s%N)
    awk -v ms=$(((end - start) / 1000000)) '/^(Preparing Key|Checking Password) / {key += $3 * 1000}
        END {printf "%.0f\n", ms - key}' timing
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A T  # T[corpus/op/level]: "ms ms ..."
echo
echo "| set | level | .vlt MB | size / source | size / gzip -6 | encrypt MB/s | × age -r | decrypt MB/s | × age -d |"
echo "|---|---|---|---|---|---|---|---|---|"
for corpus in $CORPORA; do
    gzip_bytes=$(gzip -6 -n -c "$corpus.src" | wc -c)
    age -r "$RECIPIENT" -o "$corpus.age" "$corpus.src"
    for level in $LEVELS; do
        cp "$corpus.src" work
        "$BENCH" encrypt work --password-file pass --cost 1:8 --level "$level"
        mv work.vlt "$corpus.$level.vlt"
    done
    for ((round = 1; round <= ROUNDS; round++)); do
        for op in enc dec; do
            for level in age $LEVELS; do
                T[$corpus/$op/$level]+="$(run "$corpus" "$op" "$level") "
            done
        done
    done
    m() { tr ' ' '\n' <<<"${T[$corpus/$1/$2]}" | grep . | median; }
    age_enc=$(m enc age)
    age_dec=$(m dec age)
    for level in $LEVELS; do
        awk -v set="$corpus" -v level="$level" -v size="$(stat -c %s "$corpus.$level.vlt")" -v src="$BYTES" \
            -v gz="$gzip_bytes" -v enc="$(m enc "$level")" -v dec="$(m dec "$level")" -v aenc="$age_enc" \
            -v adec="$age_dec" -v mb="$SIZE_MB" 'BEGIN {
            printf "| %s | %s | %.2f | %.3f | %.3f | %.0f | %.2f | %.0f | %.2f |\n", set, level, size / 1e6,
                size / src, size / gz, mb * 1000 / enc, aenc / enc, mb * 1000 / dec, adec / dec }'
    done
    awk -v set="$corpus" -v mb="$SIZE_MB" -v aenc="$age_enc" -v adec="$age_dec" \
        'BEGIN {printf "| %s | age | | | | %.0f | 1.00 | %.0f | 1.00 |\n", set, mb * 1000 / aenc, mb * 1000 / adec}'
done
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per set, $(nproc) cores, load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the end; key stages set aside, every output flushed."
