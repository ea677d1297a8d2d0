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
