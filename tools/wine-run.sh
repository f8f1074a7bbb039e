#!/usr/bin/env bash
# Runs a Windows executable under Wine in the build folder's own prefix.
#   wine-run.sh BUILD_DIR PROGRAM.exe [ARGS...]
# CTest calls it for every test executable (CMAKE_CROSSCOMPILING_EMULATOR). The prefix is made
# once; tools/test.sh keeps one wineserver warm for the whole run and provides the display.
set -euo pipefail

build_dir=$1
shift
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko installer prompts
# Wine's WinINet takes these for a session that asks for the machine's own settings; the tests
# talk to loopback servers and set the prefix's settings themselves.
unset http_proxy no_proxy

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
