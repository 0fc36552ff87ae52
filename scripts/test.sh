#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (benchmarks excluded). Extra arguments go to the CMake
# configuration, e.g. scripts/test.sh -DVANTOREL_SANITIZE=ON with VANTOREL_BUILD_DIR=build-asan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"
ctest --test-dir "${VANTOREL_BUILD_DIR:-build}" --label-exclude bench --output-on-failure \
    --parallel "${VANTOREL_JOBS:-$(nproc)}" --timeout 600
