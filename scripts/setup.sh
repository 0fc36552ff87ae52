#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quiet when all is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libtbb-dev qt6-base-dev nlohmann-json3-dev
    libsqlite3-dev zlib1g-dev liblz4-dev libzstd-dev libpugixml-dev
    # fixtures and oracles for the tests
    libcfitsio-bin util-linux
    # the system LibRaw (a release the program refuses) and what the private LibRaw build needs
    libraw20 dpkg-dev autoconf automake libtool libjpeg-dev liblcms2-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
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
