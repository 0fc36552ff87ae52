#!/usr/bin/env bash
# Installs what is missing, then configures and builds (Release) into ./build (or $VANTOREL_BUILD_DIR).
# Extra arguments go to the CMake configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ -x scripts/build-libraw.sh ]; then
    bash scripts/build-libraw.sh
fi

build_dir=${VANTOREL_BUILD_DIR:-build}
extra=()
if [ "${CI:-}" = "true" ]; then
    # CI must see the sample frames: a missing folder is an error, never a silent skip.
    extra+=(-DVANTOREL_REQUIRE_FRAMES=ON)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" "$@" >/dev/null
cmake --build "$build_dir" --parallel "${VANTOREL_JOBS:-$(nproc)}"
