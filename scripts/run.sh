#!/usr/bin/env bash
# Installs what is missing, builds Coffrix and starts it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${COFFRIX_PACKAGES[@]}"
configure_and_build "$COFFRIX_BUILD"
exec "$COFFRIX_BUILD/coffrix" "$@"
