#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each for a bounded
# time on a copy of its seed corpus from tests/fuzz/corpus/. A crash, a hang,
# a leak or an oversized allocation fails the run and leaves the input that
# caused it in build-fuzz/.
#
#   scripts/fuzz.sh                 # 30 seconds per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}
BUILD=${COFFRIX_FUZZ_BUILD:-$COFFRIX_ROOT/build-fuzz}
ensure_packages "${COFFRIX_PACKAGES[@]}" clang libclang-rt-14-dev
cmake -S "$COFFRIX_ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFRIX_FUZZ=ON $(compiler_cache) \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$BUILD" -j2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in fuzz_header fuzz_gzip fuzz_frames fuzz_decrypt; do
    corpus=$BUILD/corpus/$target
    artifacts=$BUILD/artifacts/$target
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -n "$COFFRIX_ROOT/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    echo "== $target: $SECONDS_PER_TARGET s"
    set +e
    "$BUILD/tests/fuzz/$target" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 \
        -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        >"$BUILD/$target.log" 2>&1
    rc=$?
    set -e
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$BUILD/$target.log" || true
    if [ $rc -ne 0 ]; then
        echo "$target FAILED (exit $rc); the input is in $artifacts:"
        tail -n 40 "$BUILD/$target.log"
        status=1
    fi
done
exit $status
