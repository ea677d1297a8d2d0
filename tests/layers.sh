#!/usr/bin/env bash
# The layers as the includes show them: every include of ours names its
# folder, cipher/ stands on the standard library and libsodium alone, jobs/
# on cipher/ (and Qt Core), no header of jobs/ comes back to itself through
# others, and the jobs' internal headers stay within jobs/ and its tests.
set -u
root=${1:-$(dirname "${BASH_SOURCE[0]}")/..}
cd "$root"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

sources() { find "$@" -name '*.h' -o -name '*.cpp' | sort; }
ours() { grep -Hn '^#include "' "$@" 2>/dev/null | grep -v '"moc_\|\.moc"'; }

while IFS= read -r line; do
    fail "an include without its folder: $line"
done < <(ours $(sources cipher jobs ui bench tests) main.cpp | grep -Ev '#include "(bench|cipher|jobs|ui|tests)/')

while IFS= read -r line; do
    fail "cipher/ depends only on the standard library and libsodium: $line"
done < <(grep -Hn '^#include' $(sources cipher) | grep -Ev '#include ("cipher/|<[a-z_]+>|<sodium.h>)')

# A MAC, a tag or a key compared byte by byte tells an attacker, by the
# time it takes, how much of a guess was right: cipher/ compares them only
# in constant time (sodium_memcmp, crypto_*_verify), never with memcmp, ==
# or std::equal.
while IFS= read -r line; do
    fail "a MAC or a key compared in variable time: $line"
done < <(python3 - $(sources cipher) <<'PY'
import re, sys
secret = re.compile(r'mac|key|tag|secret|password', re.I)
constant = re.compile(r'k[A-Z]\w*$')  # a named size or offset, not bytes
def named_secret(operand):
    return secret.search(operand) and not constant.match(operand.split('::')[-1])
for path in sys.argv[1:]:
    for number, line in enumerate(open(path), 1):
        code = line.split('//')[0]
        if 'static_assert' in code or 'operator==' in code:
            continue
        bad = re.search(r'(?<![\w])(memcmp|bcmp|strcmp|strncmp)\s*\(', code)
        for m in re.finditer(r'[!=]=', code):
            left = re.search(r'([\w.\->\[\]:*]+(\([^()]*\))?)\s*$', code[:m.start()])
            right = re.match(r'\s*([\w.\->\[\]:*&]+)', code[m.end():])
            bad = bad or any(o and named_secret(o.group(1)) for o in (left, right))
        bad = bad or (re.search(r'\b(equal|mismatch)\s*\(', code) and secret.search(code))
        if bad:
            print(f'{path}:{number}: {line.strip()}')
PY
)

while IFS= read -r line; do
    fail "jobs/ stands on cipher/ and jobs/: $line"
done < <(ours $(sources jobs) | grep -Ev '#include "(cipher|jobs)/')

# No include loop among the units of jobs/: a unit is X.h with X.cpp, and a
# header without a .cpp of its own stands for what it includes.
while IFS= read -r line; do
    fail "an include loop in jobs/: $line"
done < <(python3 - $(sources jobs) <<'PY'
import os, re, sys
files = sys.argv[1:]
includes = {f: re.findall(r'^#include "(jobs/[^"]+)"', open(f).read(), re.M) for f in files}
unit = lambda f: os.path.splitext(f)[0]
units = {unit(f) for f in files if f.endswith('.cpp')}
def reach(f, seen):
    # The units `f` depends on, seeing through headers without a .cpp.
    for g in includes.get(f, []):
        if unit(g) in units:
            yield unit(g)
        elif g not in seen:
            seen.add(g)
            yield from reach(g, seen)
edges = {u: set() for u in units}
for f in files:
    if unit(f) in units:
        edges[unit(f)] |= {v for v in reach(f, set()) if v != unit(f)}
state = {}
def visit(u, path):
    state[u] = 1
    for v in sorted(edges[u]):
        if state.get(v) == 1:
            print(' -> '.join(path[path.index(v):] + [v]))
        elif v not in state:
            visit(v, path + [v])
    state[u] = 2
for u in sorted(units):
    if u not in state:
        visit(u, [u])
PY
)

while IFS= read -r line; do
    fail "the jobs' internal headers are the jobs' own: $line"
done < <(ours $(sources cipher ui bench) main.cpp | grep 'jobs/internal/')

[ "$failures" -eq 0 ] && echo "the layers hold"
exit $((failures > 0))
