#!/usr/bin/env bash
# Installs what is missing, then configures and builds (Release) into ./build (or $VANTOREL_BUILD_DIR, relative to
# the checkout). Extra arguments go to the CMake configuration. $VANTOREL_BUILD_TARGETS (space-separated) builds
# only those targets instead of everything.
# A build folder that is already configured is not configured again unless arguments are given or CI is set:
# CMake re-runs by itself when a CMakeLists.txt changed, so a second run with nothing changed builds nothing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
if [ -x scripts/build-libraw.sh ]; then
    bash scripts/build-libraw.sh
fi

build_dir=${VANTOREL_BUILD_DIR:-build}
extra=()
if [ "${CI:-}" = "true" ]; then
    # CI must see the sample frames and the oracle tools: a missing one is an error, never a silent skip.
    extra+=(-DVANTOREL_REQUIRE_FRAMES=ON -DVANTOREL_REQUIRE_TOOLS=ON)
fi
if [ ! -f "$build_dir/build.ninja" ] || [ ! -f "$build_dir/CMakeCache.txt" ] || [ $# -gt 0 ] || ((${#extra[@]})); then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" "$@" >/dev/null
fi
targets=()
for t in ${VANTOREL_BUILD_TARGETS:-}; do
    targets+=(--target "$t")
done
cmake --build "$build_dir" --parallel "${VANTOREL_JOBS:-$(nproc)}" "${targets[@]}"
