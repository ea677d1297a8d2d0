#!/usr/bin/env bash
# Runs a command on a session bus of its own, started for it by
# dbus-run-session and ended with it, with nothing on the bus but what the
# command puts there; its exit status is the command's. The command sees
# COFFRIX_TEST_PRIVATE_BUS=1.
#
#   tests/on_private_bus.sh COMMAND [ARGUMENTS...]
#
# Exits 77 (ctest: skipped) where dbus-run-session is missing (Debian package
# dbus-daemon).
set -u
if ! command -v dbus-run-session >/dev/null; then
    echo "dbus-run-session is missing (Debian package dbus-daemon): skipped"
    exit 77
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec dbus-run-session --config-file="$here/private-bus.conf" -- \
    env COFFRIX_TEST_PRIVATE_BUS=1 "$@"
