#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quiet when all is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libtbb-dev nlohmann-json3-dev
    # Qt 6.4: core, network, QML views, coroutines, the per-user secret store
    qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-qpa-plugins qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates
    qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qtqml
    qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qt-labs-qmlmodels qml6-module-qttest
    fonts-inter
    # a fixed-width font for the upload preview's JSON
    fonts-dejavu-core
    libsqlite3-dev zlib1g-dev libdeflate-dev liblz4-dev libzstd-dev libpugixml-dev
    # fixtures and oracles for the tests
    libcfitsio-bin util-linux python3
    # a real secret store and display for the tests: gnome-keyring on a private D-Bus, Xvfb, screenshots
    dbus gnome-keyring libsecret-tools xvfb xauth xdotool imagemagick libgl1-mesa-dri
    # the system LibRaw (a release the program refuses) and what the private LibRaw build needs
    libraw20 dpkg-dev autoconf automake libtool libjpeg-dev liblcms2-dev
)

# One query for all packages: a package it does not list as installed is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
    if ! grep -qxF "$p" <<<"$installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
