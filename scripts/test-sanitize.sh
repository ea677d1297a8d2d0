#!/usr/bin/env bash
# Builds Coffrix with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize/ (with the fuzz targets, which scripts/fuzz.sh runs) and
# runs the test suite there: any memory error, leak or undefined behaviour
# fails the run. With --build-only it builds and stops there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}" "${COFFRIX_SANITIZE_PACKAGES[@]}"
BUILD=${COFFRIX_SANITIZE_BUILD:-$COFFRIX_ROOT/build-sanitize}
configure_sanitized "$BUILD"
cmake --build "$BUILD" -j2
[ "${1:-}" = --build-only ] && exit 0

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$COFFRIX_ROOT/tests/sanitizer/lsan.supp:print_suppressions=0
# The kill test checks what SIGKILL leaves on disk, not memory, and the
# dump test what a dump of the program as shipped holds (a sanitized
# process maps terabytes of shadow memory), and the independent reader's
# check runs no code of ours; they run in the plain build.
ctest --test-dir "$BUILD" --output-on-failure -j2 -E 'CrashSafety|NoTraceNoCore|OnADoubleDensityScreen|TheIndependentReader'
# At a scale factor of 2, LeakSanitizer's tracer dies with SIGSEGV after the
# tests pass, on a dynamic thread-local block whose bounds it reads as
# garbage (LSAN_OPTIONS=verbosity=1 shows them). The same pictures code is
# leak-checked at scale 1 above; here memory errors and undefined behaviour
# are still fatal.
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 \
    ctest --test-dir "$BUILD" --output-on-failure -R OnADoubleDensityScreen
