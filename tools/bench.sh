#!/usr/bin/env bash
# The benchmarks, each against reference tools on the same machine in the same run. Builds what
# is missing first.
#   bench.sh [md5|sha256|check|download|nginx|run|small|resume|close|manifest|patch|exit] [RUNS]
#   all twelve when no name is given
#   bench.sh report [ROUNDS]   every benchmark, the goals' ROUNDS times (3 by default), written to
#                              docs/benchmarks.md (tools/bench-report.py)
# Every ratio is a time over a time, ours over the reference's: below 1, ours is the faster. Every
# memory figure is the peak resident set (VmHWM) of the Wine process, read at its end
# (tools/peak-memory.sh).
# md5:      GetFileMd5 under Wine against `openssl md5` and `md5sum` on one 512 MiB file with
#           the cache warm.
# sha256:   GetFileSha256 under Wine against `openssl sha256` and `sha256sum` on the same file,
#           with the rows that show where its time goes.
# check:    the check worker over an install of 5,000 files (1 GiB, all current) against
#           `md5sum` over the same files.
# download: 32 MiB over loopback (bare WinINet loops with 512-byte, 16 KiB and 256 KiB reads,
#           HttpDownloadFile, the download worker sending to a real window) against curl, and the
#           peak of the worker on 32 MiB and 256 MiB.
# nginx:    256 MiB from nginx over loopback, http and https (the bare WinINet loop with 256 KiB
#           reads, the reads HttpDownloadFile makes; the transfer; the download worker with and
#           without a window) against curl on the same URLs.
# run:      whole runs of the real Updater.exe from nginx: one 256 MiB file against curl, and
#           2,000 files of 1 to 8 KiB against one curl fetching every URL, with the check,
#           download and install timed per file.
# small:    where one small file's time goes, call by call: the file system calls a download and
#           an install make, the WinINet request that fetches it, a log record; against curl
#           fetching the same 2,000 URLs from nginx.
# resume:   the same 256 MiB fetched by the download worker through a relay that breaks every
#           connection after 64 MiB, against the same relay unbroken: bytes fetched and time.
# close:    a stress run, not a timing: the real Updater.exe closed while its check worker reads
#           and logs a large manifest, RUNS times (200 by default); every process must end within
#           5 s of starting QOVA.exe, with every log record whole.
# manifest: the peak of the check on manifests at the 16 MiB bound (entries the updater keeps,
#           and junk elements it ignores), and of the readings alone; `manifest RUNS entries`
#           measures the realistic manifest alone.
# patch:    delta updates: bytes fetched through patches against whole files (Updater.exe of
#           this build against the one built from commit PATCH_BASE, 31fa282 by default; a
#           256 MiB data file with 1 % of its blocks changed), ApplyPatch against
#           `zstd -d --patch-from` on the same files, and the memory of an apply.
# exit:     a stress run, not a timing: processes that end with threads still running (a check
#           worker's, a test program, the release tool, and a control that exits through the C
#           runtime), RUNS times each (200 by default); none may hang.
# Works on a fresh build folder: builds the test PKI and trusts its root in the Wine prefix
# itself. DISPLAY and WINEPREFIX are honoured: the caller's display and prefix are used when set
# (the prefix as it is, without the build prefix's settings; the test root it trusts is taken out
# again at the end), a private Xvfb display and the build folder's prefix otherwise. Every child
# is bounded: a benchmark program still running after its limit (run_bounded below) is ended and
# the run fails with a HANG line; the programs bound their own children the same way
# (bench/HostTool.h).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
which=all
if [ $# -gt 0 ] && [[ "$1" =~ ^[a-z][a-z0-9]*$ ]]; then which=$1; shift; fi
case "$which" in all | md5 | sha256 | check | download | nginx | run | small | resume | close | manifest | patch | exit) ;;
report) exec python3 tools/bench-report.py "$@" ;;
*) echo "bench.sh: unknown benchmark $which" >&2; exit 2 ;;
esac
wanted() { [ "$which" = all ] || [ "$which" = "$1" ]; }
bash tools/setup.sh

build_dir="$root/build/windows"
[ -f "$build_dir/build.ninja" ] || cmake --preset windows >/dev/null
targets=(test_pki trust-root)
wanted md5 && targets+=(bench_md5)
wanted sha256 && targets+=(bench_sha256)
wanted check && targets+=(bench_check)
{ wanted download || wanted nginx || wanted resume; } && targets+=(bench_download)
wanted run && targets+=(bench_run)
wanted small && targets+=(bench_small)
wanted close && targets+=(bench_close)
wanted manifest && targets+=(bench_manifest)
wanted patch && targets+=(bench_patch Updater)
wanted exit && targets+=(bench_exit)
cmake --build "$build_dir" --target "${targets[@]}" -j8 >/dev/null

# run_bounded SECONDS PROGRAM.exe [ARGS...]: runs a Windows program of the build under Wine; one
# still running after SECONDS is ended (what it started goes with the session) and the bench
# run fails. In the foreground, so that Wine may use the terminal.
run_bounded() {
    local limit=$1 status=0
    shift
    timeout --foreground -k 10 "$limit" tools/wine-run.sh "$build_dir" "$@" </dev/null || status=$?
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "bench.sh: HANG: $(basename "$1") had not ended after $limit s and was ended" >&2
        exit 1
    fi
    return "$status"
}

# build_updater REV DIR: DIR/Updater.exe built from commit REV's tree, with today's third-party
# source copied in (an old tree builds with it); kept while DIR/stamp names the same commit.
build_updater() {
    local commit dir=$2
    commit=$(git rev-parse --verify "$1^{commit}")
    if [ -f "$dir/Updater.exe" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$commit" ]; then return; fi
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git archive "$commit" | tar -x -C "$dir/src"
    cp -a "$root/third_party" "$dir/src/"
    cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$dir/src/cmake/mingw-i686.cmake" >/dev/null
    cmake --build "$dir/build" --target Updater -j8 >/dev/null
    cp "$dir/build/Bin/Updater.exe" "$dir/Updater.exe"
    echo "$commit" > "$dir/stamp"
}
# The patch bench's old release: the tree before the throughput and delta work. A commit, not a
# distance from HEAD, so that the figures stay those of the same two trees while commits land.
before_work=31fa282

source tools/session.sh
stop_servers "$build_dir"
start_session "$build_dir" caller
untrust=""
# The test root goes out of a caller's prefix again: its key lies in the build folder.
trap 'eval "$untrust"; stop_servers "$build_dir"; stop_session' EXIT
echo "bench: display $DISPLAY$([ "${display_is_xvfb:-0}" = 1 ] && echo " (a private Xvfb)")," \
    "Wine prefix $WINEPREFIX$([ -n "${UPDATER_CALLER_PREFIX:-}" ] && echo " (the caller's, used as it is)")" >&2
# The tests trust the test root in the prefix through a test of their own; a benchmark does it
# itself (the https fetches need it).
run_bounded 120 "$build_dir/Bin/trust-root.exe" add "$build_dir/pki/root.cer"
if [ -n "${UPDATER_CALLER_PREFIX:-}" ]; then
    untrust='run_bounded 120 "$build_dir/Bin/trust-root.exe" remove "$build_dir/pki/root.cer" || true'
fi

if wanted md5 || wanted sha256; then
    data="$build_dir/bench/md5-512MiB.bin"
    if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" != 536870912 ]; then
        mkdir -p "$(dirname "$data")"
        head -c 536870912 /dev/urandom > "$data.part"
        mv "$data.part" "$data"
    fi
    cat "$data" > /dev/null
    for digest in md5 sha256; do
        wanted $digest || continue
        run_bounded 900 "$build_dir/Bin/bench_$digest.exe" "Z:${data//\//\\}" "$@"
        echo
    done
fi

if wanted check; then
    # 5,000 files of 1 KiB to 419 KiB in 50 folders, 1 GiB in all, cut from one random stream.
    install="$build_dir/bench/check-install"
    if [ ! -f "$install/.complete" ]; then
        rm -rf "$install"
        mkdir -p "$install/Bin" "$install/UpdateTemp"
        head -c 1073741824 /dev/urandom > "$install/blob"
        offset=0 file=0
        for i in $(seq 0 2499); do
            a=$((1024 + (i * 7919) % 427449))
            for size in $a $((429496 - a)); do
                [ "$file" = 4999 ] && size=$((1073741824 - offset))
                folder=$(printf '%s/Bin/Data/%02d' "$install" $((file % 50)))
                mkdir -p "$folder"
                dd if="$install/blob" of="$folder/file-$(printf %04d $file).bin" bs=1M \
                    iflag=skip_bytes,count_bytes skip=$offset count=$size status=none
                offset=$((offset + size)) file=$((file + 1))
            done
        done
        rm "$install/blob"
        touch "$install/.complete"
    fi
    find "$install/Bin/Data" -type f -exec cat {} + > /dev/null
    run_bounded 900 "$build_dir/Bin/bench_check.exe" "Z:${install//\//\\}\\" "$@"
    echo
fi

if wanted download; then
    run_bounded 2400 "$build_dir/Bin/bench_download.exe" "$@"
fi

site="$build_dir/bench/nginx-site"
if wanted nginx || wanted run || wanted resume; then
    if [ ! -f "$site/256MiB.bin" ] || [ "$(stat -c %s "$site/256MiB.bin")" != 268435456 ]; then
        mkdir -p "$site"
        head -c 268435456 /dev/urandom > "$site/256MiB.bin.part"
        mv "$site/256MiB.bin.part" "$site/256MiB.bin"
    fi
fi

if wanted nginx; then
    echo
    run_bounded 1800 "$build_dir/Bin/bench_download.exe" nginx "Z:${site//\//\\}" "$@"
fi

if wanted run; then
    echo
    small_site="$build_dir/bench/small-site"
    rm -rf "$small_site" && mkdir -p "$small_site"
    run_bounded 2400 "$build_dir/Bin/bench_run.exe" "Z:${site//\//\\}" "Z:${small_site//\//\\}" "$@"
fi

if wanted small; then
    echo
    run_bounded 900 "$build_dir/Bin/bench_small.exe" "$@"
fi

if wanted resume; then
    echo
    run_bounded 1800 "$build_dir/Bin/bench_download.exe" resume "Z:${site//\//\\}" "$@"
fi

if wanted close; then
    echo
    # About 2.5 s a run.
    runs=200
    for arg in "$@"; do
        if [[ "$arg" =~ ^[0-9]+$ ]]; then runs=$arg; fi
    done
    run_bounded $((120 + runs * 15)) "$build_dir/Bin/bench_close.exe" "$@"
fi

if wanted manifest; then
    echo
    runs=${1:-1}
    [[ "$runs" =~ ^[0-9]+$ ]] || runs=1
    run_bounded $((3600 * runs)) "$build_dir/Bin/bench_manifest.exe" "$@"
fi

if wanted exit; then
    echo
    runs=${1:-200}
    [[ "$runs" =~ ^[0-9]+$ ]] || runs=200
    run_bounded $((300 + runs * 30)) "$build_dir/Bin/bench_exit.exe" "$@"
fi

if wanted patch; then
    folder="$build_dir/bench/patch"
    mkdir -p "$folder"
    # The old release: the updater of commit PATCH_BASE, against this build.
    base=${PATCH_BASE:-$before_work}
    build_updater "$base" "$build_dir/bench/updater-$base"
    echo "bench: Updater.exe of this build against the one of commit $(git rev-parse --short "$base")"
    # Both signed, as a release ships them.
    cp "$build_dir/bench/updater-$base/Updater.exe" "$folder/updater-a.exe"
    cp "$build_dir/Bin/Updater.exe" "$folder/updater-b.exe"
    for exe in updater-a updater-b; do
        bash tools/sign.sh "$build_dir/pki" publisher "$folder/$exe.exe"
    done
    if [ ! -f "$folder/data-new.bin" ] || [ "$(stat -c %s "$folder/data-new.bin")" != 268435456 ]; then
        python3 - "$folder/data-old.bin" "$folder/data-new.bin" <<'PY'
import os, sys
old, new = sys.argv[1], sys.argv[2]
with open(old, "wb") as out:
    for _ in range(16):
        out.write(os.urandom(1 << 24))
# One 4 KiB block in a hundred replaced.
with open(old, "rb") as source, open(new, "wb") as out:
    index = 0
    while True:
        block = source.read(4096)
        if not block:
            break
        out.write(os.urandom(len(block)) if index % 100 == 50 else block)
        index += 1
PY
    fi
    for pair in "updater updater-a.exe updater-b.exe" "data data-old.bin data-new.bin"; do
        read -r name old new <<<"$pair"
        zstd -qq -f --patch-from="$folder/$old" "$folder/$new" -o "$folder/$name.patch"
        zstd -qq -f -19 --patch-from="$folder/$old" "$folder/$new" -o "$folder/$name.19.patch"
    done
    cat "$folder"/*.bin "$folder"/*.exe > /dev/null
    echo
    run_bounded 1800 "$build_dir/Bin/bench_patch.exe" "Z:${folder//\//\\}" "$@"
fi
