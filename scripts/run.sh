#!/usr/bin/env bash
# Installs what is missing, builds (Release) only the program and starts it with the given arguments, e.g.
#   scripts/run.sh                      scripts/run.sh --software-rendering --server http://127.0.0.1:5080
# On a machine without a display (no DISPLAY or WAYLAND_DISPLAY) it starts inside a virtual X server (xvfb-run -a).
# The program runs in the caller's directory. The build happens in the checkout (build/ or $VANTOREL_BUILD_DIR,
# relative to the checkout) and talks on standard error only. The command-line measuring tool is
# build/bin/vantorel-measure.
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VANTOREL_BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir="$checkout/$build_dir" ;; esac

# What this script builds and starts.
target=vantorel
program="$build_dir/bin/vantorel"

VANTOREL_BUILD_TARGETS="$target" bash "$checkout/scripts/build.sh" >&2
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
