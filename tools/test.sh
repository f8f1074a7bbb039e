#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test under
# Wine on one Xvfb display with one warm wineserver.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

cmake --preset windows >/dev/null
cmake --build --preset windows

build_dir="$root/build/windows"
source tools/session.sh
start_session "$build_dir" xvfb
trap stop_session EXIT

ctest --preset windows "$@"
