#!/usr/bin/env bash
# The layers as the includes show them: every include of ours names its
# folder, cipher/ stands on the standard library and libsodium alone, jobs/
# on cipher/ (and Qt Core), and the jobs' internal headers stay within
# jobs/ and its tests.
set -u
root=${1:-$(dirname "${BASH_SOURCE[0]}")/..}
cd "$root"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

sources() { find "$@" -name '*.h' -o -name '*.cpp' | sort; }
ours() { grep -Hn '^#include "' "$@" 2>/dev/null | grep -v '"moc_\|\.moc"'; }

while IFS= read -r line; do
    fail "an include without its folder: $line"
done < <(ours $(sources cipher jobs ui bench tests) main.cpp | grep -Ev '#include "(cipher|jobs|ui|tests)/')

while IFS= read -r line; do
    fail "cipher/ depends only on the standard library and libsodium: $line"
done < <(grep -Hn '^#include' $(sources cipher) | grep -Ev '#include ("cipher/|<[a-z_]+>|<sodium.h>)')

while IFS= read -r line; do
    fail "jobs/ stands on cipher/ and jobs/: $line"
done < <(ours $(sources jobs) | grep -Ev '#include "(cipher|jobs)/')

while IFS= read -r line; do
    fail "the jobs' internal headers are the jobs' own: $line"
done < <(ours $(sources cipher ui bench) main.cpp | grep 'jobs/internal/')

[ "$failures" -eq 0 ] && echo "the layers hold"
exit $((failures > 0))
