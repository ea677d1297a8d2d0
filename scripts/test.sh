#!/usr/bin/env bash
# Installs what is missing, builds Coffrix and runs every test.
#
#   scripts/test.sh                # build, then test
#   scripts/test.sh --build-only
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}"
configure_and_build "$COFFRIX_BUILD" -DCOFFRIX_WERROR=ON
[ "${1:-}" = --build-only ] && exit 0

# Window tests need no display.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$COFFRIX_BUILD" --output-on-failure -j2
