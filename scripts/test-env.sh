#!/usr/bin/env bash
# Runs a command (the test suite) in a private headless session: a throw-away
# home and runtime directory, a private D-Bus session bus and an unlocked
# keyring on it. Nothing of the real user's session or files is touched.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A keyring must never see a display: when it fails it would open a prompt
# and wait for ever.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP
export QT_QPA_PLATFORM=offscreen

status=0
dbus-run-session -- "$here/test-session.sh" "$@" || status=$?
exit $status
