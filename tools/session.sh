# Shared by the test and demo commands: one Xvfb display and one warm wineserver, both stopped
# by stop_session, and the prefixes of the test pool (tools/test-prefix.sh). Source it; do not
# run it.

# The source folder, for a shell that sources this by hand.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# start_xvfb FOLDER: a private Xvfb display, detached (its own session, every stream on
# /dev/null), until its process is ended; FOLDER/display holds its number (":N"), FOLDER/xvfb.pid
# its process id. Xvfb picks a free number itself (-displayfd), so starts made at the same
# moment (the test prefixes, another engineer's run) never pick the same one.
start_xvfb() {
    local folder=$1 pid number=""
    rm -f "$folder/display" "$folder/display.part" "$folder/xvfb.pid"
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display.part" \
        </dev/null >/dev/null 2>&1 &
    pid=$!
    # It writes the number once it accepts connections.
    for _ in $(seq 100); do
        number=$(cat "$folder/display.part" 2>/dev/null || true)
        [ -n "$number" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$folder/display.part"
    if [ -z "$number" ]; then
        kill "$pid" 2>/dev/null || true
        echo "start_xvfb: Xvfb did not start" >&2
        return 1
    fi
    echo "$pid" >"$folder/xvfb.pid"
    echo ":$number" >"$folder/display"
}

# stop_xvfb FOLDER: ends the display start_xvfb recorded there, while that process is still an
# Xvfb (a reused process id is left alone).
stop_xvfb() {
    local folder=$1 pid
    [ -f "$folder/xvfb.pid" ] || return 0
    pid=$(cat "$folder/xvfb.pid")
    if { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q '^Xvfb -displayfd '; then
        kill "$pid" 2>/dev/null || true
    fi
    rm -f "$folder/xvfb.pid" "$folder/display"
}

# start_wineserver BUILD_DIR: with WINEPREFIX set to a prefix that exists, one persistent
# wineserver and Wine's services under it, both detached and started here: a server that is not
# persistent ends with the last program, and the next program (a test whose output goes to a
# pipe) starts a new server and new services, which keep that pipe open for as long as they
# run. A server left from making the prefix goes first (a persistent one is refused while it
# runs).
start_wineserver() {
    local build_dir=$1
    wineserver -k >/dev/null 2>&1 </dev/null || true
    timeout 30 wineserver -w >/dev/null 2>&1 </dev/null || true
    setsid -w wineserver -p </dev/null >/dev/null 2>&1
    start_wine_services "$build_dir"
}

# start_wine_services BUILD_DIR: Wine's services under the running wineserver, detached, unless
# they run already; a program of ours would otherwise start them, holding its output open.
start_wine_services() {
    timeout 120 setsid -w "$root/tools/wine-run.sh" "$1" cmd /c exit </dev/null >/dev/null 2>&1 ||
        true
}

# wineserver_running: whether a wineserver serves WINEPREFIX now. It runs in a folder named after
# the prefix's device and inode.
wineserver_running() {
    local folder pid
    folder=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) 2>/dev/null) || return 1
    for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$folder" ] && return 0
    done
    return 1
}

# start_session BUILD_DIR [xvfb|auto|caller]: "xvfb" always uses a private display and the build
# folder's prefix (tests: they trust a test root there, and click at places on their own
# display); "auto" uses the caller's display when DISPLAY is set, else a private one, and the
# build folder's prefix (the demo: its certificate is trusted only there); "caller" uses the
# caller's display and the caller's prefix when DISPLAY and WINEPREFIX are set (the benchmarks),
# the private display and the build folder's prefix otherwise. A caller's prefix is used as it is:
# wine-run.sh applies none of the build prefix's settings to it, and its wineserver, when one
# already runs, is left running.
start_session() {
    local build_dir=$1 display_mode=${2:-xvfb}
    session_xvfb_dir=""
    session_own_server=1
    display_is_xvfb=0
    unset UPDATER_CALLER_PREFIX
    if [ "$display_mode" = caller ] && [ -n "${WINEPREFIX:-}" ]; then
        WINEPREFIX=$(realpath -m "$WINEPREFIX")
        export WINEPREFIX UPDATER_CALLER_PREFIX=$WINEPREFIX
        # Asked before any program of ours starts one.
        wineserver_running && session_own_server=0
    else
        export WINEPREFIX="$build_dir/wineprefix"
    fi
    export WINEDEBUG=-all
    if [ -z "${DISPLAY:-}" ] || [ "$display_mode" = xvfb ]; then
        mkdir -p "$build_dir"
        start_xvfb "$build_dir"
        session_xvfb_dir=$build_dir
        DISPLAY=$(cat "$build_dir/display")
        export DISPLAY
        display_is_xvfb=1
    fi
    if [ "$session_own_server" = 1 ]; then
        # Make the prefix now rather than inside the first test (12 to 18 s, more on a busy
        # machine).
        timeout 600 "$root/tools/wine-run.sh" "$build_dir" cmd /c exit >/dev/null 2>&1 </dev/null ||
            true
        start_wineserver "$build_dir"
    else
        start_wine_services "$build_dir"
    fi
}

# stop_session: ends the wineserver and the display that start_session started, and nothing else.
stop_session() {
    if [ "${session_own_server:-1}" = 1 ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "${session_xvfb_dir:-}" ]; then
        stop_xvfb "$session_xvfb_dir"
    fi
}

# start_pool_prefix BUILD_DIR K: prefix K of the test pool, BUILD_DIR/prefixes/K, made afresh
# as a copy of the build's prefix (BUILD_DIR/wineprefix, made first when missing), with a
# display, a wineserver and Wine's services of its own. Its temporary folders are left out:
# tests of the build's prefix write there meanwhile. The files of system32, which nothing
# writes, are hard links (530 of the prefix's 590 MB); every other file is a copy.
start_pool_prefix() {
    local build_dir=$1 id=$2 folder main status=0
    folder="$build_dir/prefixes/$id"
    main="$build_dir/wineprefix"
    stop_pool_prefix "$build_dir" "$id"
    if [ ! -f "$main/.ready" ] || [ ! -f "$main/.unmanaged" ] || [ ! -f "$main/.no-crash-dialog" ]; then
        timeout 600 "$root/tools/wine-run.sh" "$build_dir" cmd /c exit </dev/null >/dev/null 2>&1 || true
        [ -f "$main/.ready" ] || { echo "start_pool_prefix: no prefix at $main" >&2; return 1; }
    fi
    mkdir -p "$folder/wineprefix/drive_c/windows"
    # tar exits 1 when a file changed while it read it: only the registry files, which Wine
    # replaces whole, so the copy holds one or the other.
    (cd "$main" && tar -cf - --warning=no-file-changed --exclude=./drive_c/windows/system32 \
        --exclude='./drive_c/users/*/Temp/*' --exclude='./drive_c/windows/temp/*' \
        --exclude='./reg*.tmp' .) | tar -xf - -C "$folder/wineprefix" || status=$?
    [ "$status" -le 1 ] || { echo "start_pool_prefix: copying $main failed" >&2; return 1; }
    cp -al "$main/drive_c/windows/system32" "$folder/wineprefix/drive_c/windows/system32"
    start_xvfb "$folder"
    (
        export WINEPREFIX="$folder/wineprefix" UPDATER_WINE_PREFIX=$id
        start_wineserver "$build_dir"
    )
}

# stop_pool_prefix BUILD_DIR K: ends what runs in prefix K of the pool and removes it.
stop_pool_prefix() {
    local folder="$1/prefixes/$2"
    [ -d "$folder" ] || return 0
    if [ -d "$folder/wineprefix" ]; then
        WINEPREFIX="$folder/wineprefix" wineserver -k >/dev/null 2>&1 </dev/null || true
    fi
    stop_xvfb "$folder"
    rm -rf "$folder"
}

# stop_prefix_pool BUILD_DIR: every prefix of the pool that a run cut short left.
stop_prefix_pool() {
    local folder
    for folder in "$1"/prefixes/*/; do
        [ -d "$folder" ] && stop_pool_prefix "$1" "$(basename "$folder")"
    done
    return 0
}

# stop_servers BUILD_DIR: ends the servers (nginx, tinyproxy) that tests or benchmarks started
# under BUILD_DIR/servers and could not stop themselves (a crashed test), then removes the
# folder. Each folder holds the pid file its program wrote; a process is ended only while its
# command line still names that folder, so a reused process id is left alone.
stop_servers() {
    local servers=$1/servers pidfile pid
    for pidfile in "$servers"/*/*.pid; do
        [ -f "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        # The braces take the message of a process that ended meanwhile, too.
        if { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$(dirname "$pidfile")/"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$servers"
}
