#!/usr/bin/env bash
# Which libdeflate level the jobs should compress with: runs level_bench on
# the three benchmark sets (see corpora.sh), which compresses each set in the
# jobs' 1 MiB pieces at libdeflate levels 4, 5 and 6 and with gzip -6, on one
# thread, alternating the compressors round by round, and prints compressed
# sizes against gzip -6 and CPU times against libdeflate 6 (medians), then
# the fastest level whose output is at most 0.5 % larger than gzip -6's on
# text and on binaries.
#
#   scripts/bench-levels.sh                  # 200 MB sets, 3 rounds
#   scripts/bench-levels.sh --mb 50
#   ROUNDS=5 LEVELS=4,5,6,7 scripts/bench-levels.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 200 "$@"
ROUNDS=${ROUNDS:-3}
LEVELS=${LEVELS:-4,5,6}
CORPORA=${CORPORA:-text binary random}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-levels}
# Output at most this much larger than gzip -6's, in %.
ALLOWANCE=0.5

ensure_packages "${COFFRIX_PACKAGES[@]}" gzip tar
configure_and_build "$COFFRIX_BUILD" >/dev/null
BENCH=$COFFRIX_BUILD/bench/level_bench

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
BYTES=$((SIZE_MB * 1000 * 1000))

echo "Building the sets ($SIZE_MB MB each)..."
for corpus in $CORPORA; do
    build_corpus "$corpus" "$BYTES" "$WORK/$corpus.src"
done

echo
header=
for corpus in $CORPORA; do
    "$BENCH" "$WORK/$corpus.src" --name "$corpus" --levels "$LEVELS" --rounds "$ROUNDS" $header \
        2>>"$WORK/rounds.log" | tee -a "$WORK/table"
    header=--no-header
done
[ -n "${VERBOSE:-}" ] && cat "$WORK/rounds.log" >&2
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per set, $(nproc) cores; 1 MiB pieces, one thread."

# The fastest level within the allowance on text and on binaries: the one
# with the least CPU time over both.
awk -F' *\\| *' -v allowance="$ALLOWANCE" '
    $3 ~ /^libdeflate / && ($2 == "text" || $2 == "binary") {
        level = substr($3, 12); size = $5 + 0
        seen[level]++; seconds[level] += $6
        if (size > 100 + allowance) over[level] = 1
    }
    END {
        best = ""
        for (level in seen)
            if (seen[level] == 2 && !over[level] && (best == "" || seconds[level] < seconds[best])) best = level
        if (best == "") print "No level is within " allowance " % of gzip -6 on both text and binaries."
        else print "Fastest level within " allowance " % of gzip -6 on text and binaries: " best
    }' "$WORK/table"
