#!/usr/bin/env bash
# The digest benchmark: GetFileMd5 under Wine against `openssl md5` and `md5sum` on one
# 512 MiB file with the cache warm. Builds what is missing first.
#   bench.sh [RUNS]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

build_dir="$root/build/windows"
[ -f "$build_dir/build.ninja" ] || cmake --preset windows >/dev/null
cmake --build "$build_dir" --target bench_md5 -j8 >/dev/null

data="$build_dir/bench/md5-512MiB.bin"
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" != 536870912 ]; then
    mkdir -p "$(dirname "$data")"
    head -c 536870912 /dev/urandom > "$data.part"
    mv "$data.part" "$data"
fi
cat "$data" > /dev/null

source tools/session.sh
start_session "$build_dir" xvfb
trap stop_session EXIT

tools/wine-run.sh "$build_dir" "$build_dir/Bin/bench_md5.exe" "Z:${data//\//\\}" "$@"
