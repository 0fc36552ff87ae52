#!/usr/bin/env bash
# Installs what is missing, builds (Release) only the measuring driver and runs it with the given arguments, e.g.
#   scripts/run.sh -r /path/to/night        or, from the night's folder:   /path/to/checkout/scripts/run.sh -r .
# Paths are taken as the caller gave them: the program runs in the caller's directory. The build happens in the
# checkout (build/ or $VANTOREL_BUILD_DIR, relative to the checkout) and talks on standard error only, so that
# standard output carries only the measurements.
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VANTOREL_BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir="$checkout/$build_dir" ;; esac

# What this script builds and starts.
target=vantorel-measure
program="$build_dir/bin/vantorel-measure"

VANTOREL_BUILD_TARGETS="$target" bash "$checkout/scripts/build.sh" >&2
exec "$program" "$@"
