#!/usr/bin/env bash
# Builds the libFuzzer targets in the sanitized build, build-sanitize/
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer on; after
# scripts/test-sanitize.sh nothing is left to build), and runs each for a
# bounded time on a copy of its seed corpus from tests/fuzz/corpus/. A crash,
# a hang, a leak or an oversized allocation fails the run and leaves the
# input that caused it in build-sanitize/artifacts/.
#
#   scripts/fuzz.sh                 # 30 seconds per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}
BUILD=${COFFRIX_SANITIZE_BUILD:-$COFFRIX_ROOT/build-sanitize}
ensure_packages "${COFFRIX_PACKAGES[@]}" "${COFFRIX_SANITIZE_PACKAGES[@]}"
configure_sanitized "$BUILD" >/dev/null
targets=(fuzz_header fuzz_gzip fuzz_frames fuzz_decrypt)
cmake --build "$BUILD" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# run_target NAME: runs one target for its seconds; its summary and, on
# failure, the end of its log go to NAME.out; exits with the fuzzer's status.
run_target() {
    local target=$1 corpus=$BUILD/corpus/$1 artifacts=$BUILD/artifacts/$1 rc=0
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp -n "$COFFRIX_ROOT/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    "$BUILD/tests/fuzz/$target" "$corpus" -max_total_time="$SECONDS_PER_TARGET" -timeout=20 \
        -rss_limit_mb=1024 -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        >"$BUILD/$target.log" 2>&1 || rc=$?
    {
        echo "== $target: $SECONDS_PER_TARGET s"
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$BUILD/$target.log" || true
        if [ $rc -ne 0 ]; then
            echo "$target FAILED (exit $rc); the input is in $artifacts:"
            tail -n 40 "$BUILD/$target.log"
        fi
    } >"$BUILD/$target.out"
    return $rc
}

# Two targets at a time, one per core, each for the same seconds.
status=0
running=()
for target in "${targets[@]}"; do
    run_target "$target" &
    running+=($!)
    if [ ${#running[@]} -ge 2 ]; then
        wait "${running[0]}" || status=1
        running=("${running[@]:1}")
    fi
done
for pid in "${running[@]}"; do
    wait "$pid" || status=1
done
for target in "${targets[@]}"; do
    cat "$BUILD/$target.out" 2>/dev/null || echo "$target: no summary; its log is $BUILD/$target.log"
done
exit $status
