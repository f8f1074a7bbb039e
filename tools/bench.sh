#!/usr/bin/env bash
# The benchmarks, each against reference tools on the same machine in the same run. Builds what
# is missing first.
#   bench.sh [md5|download] [RUNS]     both when no name is given
# md5:      GetFileMd5 under Wine against `openssl md5` and `md5sum` on one 512 MiB file with
#           the cache warm.
# download: 32 MiB over loopback with 512-byte reads (bare WinINet loop, HttpDownloadFile, the
#           download worker sending to a real window) against curl, and the peak working set of
#           the worker on 32 MiB and 256 MiB. Takes several minutes: 512-byte reads are slow
#           under Wine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

which=all
if [ $# -gt 0 ] && [[ "$1" =~ ^[a-z]+$ ]]; then which=$1; shift; fi
case "$which" in all | md5 | download) ;; *) echo "bench.sh: unknown benchmark $which" >&2; exit 2 ;; esac

bash tools/setup.sh

build_dir="$root/build/windows"
[ -f "$build_dir/build.ninja" ] || cmake --preset windows >/dev/null
targets=()
[ "$which" = download ] || targets+=(bench_md5)
[ "$which" = md5 ] || targets+=(bench_download)
cmake --build "$build_dir" --target "${targets[@]}" -j8 >/dev/null

source tools/session.sh
start_session "$build_dir" xvfb
trap stop_session EXIT

if [ "$which" != download ]; then
    data="$build_dir/bench/md5-512MiB.bin"
    if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" != 536870912 ]; then
        mkdir -p "$(dirname "$data")"
        head -c 536870912 /dev/urandom > "$data.part"
        mv "$data.part" "$data"
    fi
    cat "$data" > /dev/null
    tools/wine-run.sh "$build_dir" "$build_dir/Bin/bench_md5.exe" "Z:${data//\//\\}" "$@"
fi
if [ "$which" != md5 ]; then
    [ "$which" = download ] || echo
    tools/wine-run.sh "$build_dir" "$build_dir/Bin/bench_download.exe" "$@"
fi
