#!/usr/bin/env bash
# Runs a command with a real, unlocked Secret Service (gnome-keyring) on a private session bus.
# Use inside dbus-run-session:  dbus-run-session -- scripts/with-keyring.sh COMMAND...
set -euo pipefail
keyring_home=$(mktemp -d /tmp/vorel-keyring-XXXXXX)
mkdir -p "$keyring_home/data"
# A non-empty password creates and unlocks the login collection without any prompt.
eval "$(printf 'vorel-test\n' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
  gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
export VOREL_SECRET_SERVICE_AVAILABLE=1
status=0
"$@" || status=$?
[ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
rm -rf "$keyring_home"
exit $status
