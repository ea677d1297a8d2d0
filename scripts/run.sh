#!/usr/bin/env bash
# Installs what is missing, builds Coffrix and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}"
# The same flags as test.sh, so that the two share build/ without
# rebuilding each other's objects.
configure_and_build "$COFFRIX_BUILD" -DCOFFRIX_WERROR=ON
exec "$COFFRIX_BUILD/coffrix" "$@"
