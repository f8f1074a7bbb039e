#!/usr/bin/env bash
# The test command: installs what is missing, then builds and tests twice: natively (preset
# "host": the manifest tools, their tests and the manifest reader's fuzzer) and for Windows
# (preset "windows": every test under Wine on one Xvfb display with one warm wineserver; the
# end-to-end cases each in a prefix of the pool, with a display of its own). Both run as many
# tests at once as the machine has cores. Extra arguments go to both ctest runs, e.g. -R test_ui.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

echo "== host build: manifest tools, native tests, fuzzing =="
cmake --preset host >/dev/null
cmake --build --preset host
jobs=$(nproc)
host_status=0
ctest --preset host -j "$jobs" "$@" || host_status=$?

echo "== windows build: Updater.exe and its tests under Wine =="
cmake --preset windows >/dev/null
cmake --build --preset windows

build_dir="$root/build/windows"
source tools/session.sh
stop_servers "$build_dir"
stop_prefix_pool "$build_dir"
start_session "$build_dir" xvfb
trap 'stop_prefix_pool "$build_dir"; stop_servers "$build_dir"; stop_session' EXIT

windows_status=0
ctest --preset windows -j "$jobs" "$@" || windows_status=$?

if [ "$host_status" -ne 0 ] || [ "$windows_status" -ne 0 ]; then
    echo "FAILED: host tests exit $host_status, windows tests exit $windows_status" >&2
    exit 1
fi
