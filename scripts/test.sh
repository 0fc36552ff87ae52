#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (benchmarks excluded). Extra arguments go to the CMake
# configuration, e.g. scripts/test.sh -DVANTOREL_SANITIZE=ON with VANTOREL_BUILD_DIR=build-asan.
# The tests labelled `xvfb` need an X display: they run inside a virtual X server of 1600 x 1000 pixels.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh "$@"
build_dir=${VANTOREL_BUILD_DIR:-build}
jobs=${VANTOREL_JOBS:-$(nproc)}
# The service tests keep tokens in a real secret store: the run gets a private session bus with an unlocked
# gnome-keyring (scripts/with-keyring.sh), so a fresh clone passes without a desktop session.
bash scripts/with-keyring.sh \
    ctest --test-dir "$build_dir" --label-exclude 'bench|xvfb' --output-on-failure --parallel "$jobs" --timeout 600
# One at a time: the window tests share the display and find their window by its title. The account card's
# window test signs in, so it needs the secret store too.
xvfb-run -a -s "-screen 0 1600x1000x24" bash scripts/with-keyring.sh \
    ctest --test-dir "$build_dir" --label-regex xvfb --label-exclude bench --output-on-failure --timeout 600
