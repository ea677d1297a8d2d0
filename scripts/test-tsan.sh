#!/usr/bin/env bash
# Builds the job tests with ThreadSanitizer in build-tsan/ and runs them:
# the jobs' own threads (workers, stream decoder, member writer) and every
# hand-over between them are checked for data races. With --build-only it
# builds and stops there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}"
BUILD=${COFFRIX_TSAN_BUILD:-$COFFRIX_ROOT/build-tsan}
# -O1 and line tables only, as in the sanitized build.
cmake -S "$COFFRIX_ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFRIX_TSAN=ON $(compiler_cache) -DCOFFRIX_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build "$BUILD" -j2 --target jobs_tests
[ "${1:-}" = --build-only ] && exit 0

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$COFFRIX_ROOT/tests/sanitizer/tsan.supp"
# The tables of tampered files and of failed calls, and the searches of
# memory, run thousands of jobs for what they leave and say, not for their
# threads; the plain and sanitized builds run them. Each test is a process
# of its own, two at a time.
ctest --test-dir "$BUILD" --output-on-failure -j2 -L '^jobs$' \
    -E '^(Tamper[./]|Secrets\.|NothingLost\.EveryFileSystemCall)'
