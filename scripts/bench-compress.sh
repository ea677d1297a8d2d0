#!/usr/bin/env bash
# Which zstd level strong version 2 should write: runs compress_bench on
# the three benchmark sets (see corpora.sh), which compresses each set in
# the jobs' pieces with the jobs' own frame writer at zstd levels 1, 2, 3
# and 5 and with today's deflate members (libdeflate level 5), on one
# thread and on two, decodes them again on one and on two, alternating the
# compressors round by round, and prints sizes (against the set and
# against gzip -6's output for the whole set, the size goal's measure) and
# MB/s (medians).
#
#   scripts/bench-compress.sh                      # 200 MB sets, 3 rounds, 4 MiB pieces
#   scripts/bench-compress.sh --mb 50
#   ROUNDS=5 LEVELS=1,3 PIECE=1048576 scripts/bench-compress.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/corpora.sh"

take_size_option 200 "$@"
ROUNDS=${ROUNDS:-3}
LEVELS=${LEVELS:-1,2,3,5}
PIECE=${PIECE:-4194304}  # the frame writer's piece size (kFramePieceSize)
CORPORA=${CORPORA:-text binary random}
WORK=${BENCH_DIR:-$COFFRIX_BUILD/bench-compress}

ensure_packages "${COFFRIX_PACKAGES[@]}" gzip tar
configure_and_build "$COFFRIX_BUILD" >/dev/null
BENCH=$COFFRIX_BUILD/bench/compress_bench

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
    gzip_bytes=$(gzip -6 -n -c "$WORK/$corpus.src" | wc -c)
    "$BENCH" "$WORK/$corpus.src" --name "$corpus" --levels "$LEVELS" --rounds "$ROUNDS" \
        --piece-size "$PIECE" --gzip-bytes "$gzip_bytes" $header 2>>"$WORK/rounds.log"
    header=--no-header
done
[ -n "${VERBOSE:-}" ] && cat "$WORK/rounds.log" >&2
echo
echo "Medians of $ROUNDS alternating rounds on $SIZE_MB MB per set, $(nproc) cores; pieces of $PIECE bytes."
