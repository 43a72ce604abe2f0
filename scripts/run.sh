#!/usr/bin/env bash
# Sets up the machine, builds the application bundle and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build="${VX_BUILD_DIR:-build}"
exec "$build/Varnex 2.app/Contents/MacOS/Varnex 2" "$@"
