#!/usr/bin/env bash
# Installs what is missing, builds (Release) and runs the measuring driver with the given arguments,
# e.g. scripts/run.sh -r /path/to/night
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${VANTOREL_BUILD_DIR:-build}/bin/vantorel-measure" "$@"
