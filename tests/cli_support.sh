# Sourced by the command-line tests: a scratch folder to work in (removed on
# exit) and `check`, which counts what fails. A test ends with
#   exit $((failures > 0))
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
failures=0
check() {  # check DESCRIPTION CONDITION...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# AddressSanitizer maps terabytes of shadow memory and makes mlock succeed
# without locking: limits of address space and of locked memory mean
# nothing to a program built with it (scripts/test-sanitize.sh).
sanitized() { [ -n "${ASAN_OPTIONS:-}" ]; }

# Waits until the job PID works on its files: its unnamed scratch or output
# file, in the scratch folder, shows among its descriptors (after the key,
# once it reads its file). False if it ends first or takes over 10 s.
wait_for_work() {  # wait_for_work PID
    local i
    for i in $(seq 2000); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q "$dir/.*(deleted)" && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.005
    done
    return 1
}
