#!/usr/bin/env bash
# Pictures of the windows (update window at 0, 37 and 100 %, every message box type) on a
# private Xvfb display, saved as PNG files in build/windows/screenshots/; two of them are the
# README's pictures in docs/ (commit them when they change).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target ui_screenshots

build_dir="$root/build/windows"
source tools/session.sh
start_session "$build_dir" xvfb
trap stop_session EXIT

tools/wine-run.sh "$build_dir" "$build_dir/Bin/ui_screenshots.exe"
mkdir -p docs
cp "$build_dir/screenshots/update_037.png" docs/update-window.png
cp "$build_dir/screenshots/box_retrycancel.png" docs/retry-question.png
echo "docs/update-window.png and docs/retry-question.png remade"
