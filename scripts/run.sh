#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs the measuring driver with the given arguments,
# e.g. scripts/run.sh -r /path/to/night
set -euo pipefail
cd "$(dirname "$0")/.."
# The build talks on standard error so that standard output carries only the measurements.
bash scripts/build.sh >&2
exec "${VANTOREL_BUILD_DIR:-build}/bin/vantorel-measure" "$@"
