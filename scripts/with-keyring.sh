#!/usr/bin/env bash
# Runs a command with a private session bus and an unlocked gnome-keyring on it, so that tests of the stored
# credential talk to a real secret store even on a machine without a desktop session (CI, a root shell).
#   scripts/with-keyring.sh ctest --test-dir build -L service
# The keyring's files live in a temporary folder that is removed afterwards.
set -euo pipefail
if [ "${VANTOREL_KEYRING_READY:-}" = 1 ]; then
    exec "$@"
fi
keyring_home=$(mktemp -d /tmp/vantorel-keyring-XXXXXX)
trap 'rm -rf "$keyring_home"' EXIT
dbus-run-session -- env XDG_DATA_HOME="$keyring_home/data" \
    VANTOREL_KEYRING_READY=1 bash -c '
        mkdir -p "$XDG_DATA_HOME"
        # The daemon unlocks (and on first use creates) the login keyring with this throw-away password.
        echo -n vantorel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        # The daemon forks; wait until it owns the secrets name, so that no client activates a second one that
        # knows nothing of the unlocked keyring.
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true" && break
            sleep 0.05
        done
        "$@"' keyring "$@"
