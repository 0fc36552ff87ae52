#!/usr/bin/env bash
# Runs a command with a private session bus and an unlocked gnome-keyring on it, so that tests of the stored
# credential talk to a real secret store even on a machine without a desktop session (CI, a root shell).
#   scripts/with-keyring.sh ctest --test-dir build -L service
# The keyring's files live in a temporary folder that is removed afterwards.
set -euo pipefail
if [ "${VANTOREL_KEYRING_READY:-}" = 1 ]; then
    exec "$@"
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-keyring.sh: $tool is not installed (scripts/setup.sh installs dbus and gnome-keyring)" >&2
        exit 1
    fi
done
# How long the daemon may take to claim its name on the bus; a busy machine may need seconds, and the wait ends
# as soon as the name is taken.
wait_seconds=${VANTOREL_KEYRING_WAIT_SECONDS:-20}
keyring_home=$(mktemp -d /tmp/vantorel-keyring-XXXXXX)
trap 'rm -rf "$keyring_home"' EXIT
dbus-run-session -- env XDG_DATA_HOME="$keyring_home/data" \
    VANTOREL_KEYRING_READY=1 VANTOREL_KEYRING_WAIT_SECONDS="$wait_seconds" bash -c '
        mkdir -p "$XDG_DATA_HOME"
        # The daemon unlocks (and on first use creates) the login keyring with this throw-away password.
        echo -n vantorel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        # The daemon forks; wait until it owns the secrets name, so that no client activates a second one that
        # knows nothing of the unlocked keyring. Without it the tests would meet no secret store or a locked one
        # and fail far from the cause: stop here instead.
        deadline=$((SECONDS + VANTOREL_KEYRING_WAIT_SECONDS))
        until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
            if [ "$SECONDS" -gt "$deadline" ]; then
                echo "with-keyring.sh: waited ${VANTOREL_KEYRING_WAIT_SECONDS} s for gnome-keyring-daemon to own" \
                    "the D-Bus name org.freedesktop.secrets on the private session bus, in vain;" \
                    "not running: $*" >&2
                exit 1
            fi
            sleep 0.05
        done
        "$@"' keyring "$@"
