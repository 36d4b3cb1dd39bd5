#!/usr/bin/env bash
# Inside the private bus of test-env.sh: starts an unlocked keyring, runs the
# command, and stops what it started.
set -euo pipefail

printf 'tolvane-test-password' \
  | gnome-keyring-daemon --foreground --unlock --components=secrets >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
keyring=$!
# Tests that need a keyring slow to answer pause this one by its PID.
export TOLVANE_TEST_KEYRING_PID=$keyring
trap 'kill "$keyring" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done

"$@"
