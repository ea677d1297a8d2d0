# Shared by run.sh and test.sh: install what the build needs from Debian's
# archive (only what is missing), then configure and build in build/.

COFFRIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COFFRIX_BUILD=${COFFRIX_BUILD:-$COFFRIX_ROOT/build}

COFFRIX_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev libdeflate-dev libzstd-dev libacl1-dev libattr1-dev libsodium-dev
    libarchive-dev  # a folder's pax archive
    libzxcvbn-dev  # the password dialog's strength hint
    libarchive-dev  # folders: the pax archive a folder .vlt holds
    libgtest-dev libbenchmark-dev
    dbus-daemon  # dbus-run-session: a private session bus for the notification tests
    fonts-liberation  # narrow stand-in for the windows' classic fonts
    python3  # the command-line test drives a pseudo-terminal
    python3-nacl  # the independent writer of golden files; the dump test's key search
    python3-zstandard  # the independent writer's version 2 frames
    gdb  # gcore: the dump test
    ccache  # rebuilds of unchanged sources come from the cache
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build BUILD_DIR [extra cmake arguments...]
configure_and_build() {
    local dir=$1; shift
    cmake -S "$COFFRIX_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release $(compiler_cache) "$@"
    cmake --build "$dir" -j2
}

# bench_in_workspace: for a benchmark that drives coffrix-bench: builds,
# sets BENCH to it, and makes $WORK a fresh folder, removed on exit, and the
# current one.
bench_in_workspace() {
    configure_and_build "$COFFRIX_BUILD" >/dev/null
    BENCH=$COFFRIX_BUILD/tests/tools/coffrix-bench
    rm -rf "$WORK"
    mkdir -p "$WORK"
    trap 'rm -rf "$WORK"' EXIT
    cd "$WORK"
}

# configure_sanitized BUILD_DIR: the build with AddressSanitizer and
# UndefinedBehaviorSanitizer, compiled by clang, that holds the suite and the
# fuzz targets (scripts/test-sanitize.sh, scripts/fuzz.sh). -O1 and line
# tables only, as the sanitizers suggest: the build takes a third less time,
# the tests about as long, and reports keep their lines.
COFFRIX_SANITIZE_PACKAGES=(clang libclang-rt-14-dev)
configure_sanitized() {
    cmake -S "$COFFRIX_ROOT" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOFFRIX_SANITIZE=ON $(compiler_cache) \
        -DCOFFRIX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_COMPILER=clang++
}

# The compiler launcher for cmake when ccache is there (every build script
# passes it). Paths below the checkout are taken as relative, so that two
# checkouts of the same sources share the cache.
compiler_cache() {
    command -v ccache >/dev/null || return 0
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$COFFRIX_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
