#!/usr/bin/env bash
# Runs a Windows executable under Wine in the build folder's own prefix.
#   wine-run.sh BUILD_DIR PROGRAM.exe [ARGS...]
# CTest calls it for every test executable (CMAKE_CROSSCOMPILING_EMULATOR). The prefix is made
# once; tools/test.sh keeps one wineserver warm for the whole run and provides the display.
# A test of the prefix pool runs instead in the prefix K that CTest handed it
# (CTEST_RESOURCE_GROUP_0_WINE_PREFIXES="id:K,slots:1"), or that UPDATER_WINE_PREFIX=K names,
# on that prefix's own display (tools/test-prefix.sh made both). With UPDATER_CALLER_PREFIX set
# (tools/session.sh) it runs in that prefix instead.
set -euo pipefail

build_dir=$1
shift
export WINEDEBUG=-all

pool_id=${UPDATER_WINE_PREFIX:-}
if [ "${CTEST_RESOURCE_GROUP_0:-}" = wine_prefixes ]; then
    pool_id=${CTEST_RESOURCE_GROUP_0_WINE_PREFIXES:-}
    pool_id=${pool_id#id:}
    pool_id=${pool_id%%,*}
elif [ -z "$pool_id" ] && [ "${UPDATER_WINE_PREFIX_POOL:-}" = 1 ]; then
    # Without a prefix of its own the test would share the build's prefix with every other.
    echo "wine-run.sh: this test runs in a prefix of the pool; CTest hands one out only when" \
        "given $build_dir/wine-prefixes.json as its resources: ctest --preset windows" >&2
    exit 1
fi
if [ -n "$pool_id" ]; then
    pool="$build_dir/prefixes/$pool_id"
    if ! [[ "$pool_id" =~ ^[0-9]+$ ]] || [ ! -f "$pool/wineprefix/.ready" ] || [ ! -f "$pool/display" ]; then
        echo "wine-run.sh: prefix $pool_id of the pool is not ready (its test wine_prefix.$pool_id makes it)" >&2
        exit 1
    fi
    export WINEPREFIX="$pool/wineprefix"
    DISPLAY=$(cat "$pool/display")
    export DISPLAY
elif [ -n "${UPDATER_CALLER_PREFIX:-}" ]; then
    export WINEPREFIX=$UPDATER_CALLER_PREFIX
else
    export WINEPREFIX="$build_dir/wineprefix"
fi
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
# Wine's WinINet takes these for a session that asks for the machine's own settings; the tests
# talk to loopback servers and set the prefix's settings themselves.
unset http_proxy no_proxy

# The caller's own prefix (start_session's "caller" mode, the benchmarks) is used as it is: it is
# never made afresh, and none of the settings below are written into it. Wine makes it when it is
# missing.
if [ -n "${UPDATER_CALLER_PREFIX:-}" ] && [ -z "$pool_id" ]; then
    exec wine "$@"
fi

if [ ! -f "$WINEPREFIX/.ready" ]; then
    # Several tests may start at once: one of them makes the prefix, the others wait.
    mkdir -p "$build_dir"
    exec 9>"$build_dir/wineprefix.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
        rm -rf "$WINEPREFIX"
        wineboot --init >/dev/null 2>&1 </dev/null
        wineserver -w
        touch "$WINEPREFIX/.ready"
    fi
    flock -u 9
fi

if [ ! -f "$WINEPREFIX/.unmanaged" ]; then
    # Windows are not handed to a window manager: on Xvfb there is none, and Wine waits 2 s
    # for it every time a managed window is hidden or destroyed.
    exec 9>"$build_dir/wineprefix.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.unmanaged" ]; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
        touch "$WINEPREFIX/.unmanaged"
    fi
    flock -u 9
fi

if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
    # A program that crashes gets Wine's debugger, which by default shows a dialog and waits for a
    # click: the test (and whoever reads its output) would wait with it. Without the dialog the
    # debugger prints the crash's stacks to the program's output and ends it.
    exec 9>"$build_dir/wineprefix.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/.no-crash-dialog" ]; then
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1 </dev/null
        touch "$WINEPREFIX/.no-crash-dialog"
    fi
    flock -u 9
fi

exec wine "$@"
