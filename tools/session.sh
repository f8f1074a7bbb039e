# Shared by the test and demo commands: one Xvfb display and one warm wineserver, both stopped
# by stop_session. Source it; do not run it.

# start_session BUILD_DIR [xvfb|auto]: "xvfb" always uses a private display (tests), "auto"
# uses the user's display when there is one (the demo).
start_session() {
    local build_dir=$1 display_mode=${2:-xvfb}
    export WINEPREFIX="$build_dir/wineprefix"
    export WINEDEBUG=-all
    session_xvfb_pid=""
    display_is_xvfb=0
    if [ -z "${DISPLAY:-}" ] || [ "$display_mode" = xvfb ]; then
        local n=90
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
        session_xvfb_pid=$!
        export DISPLAY=":$n"
        display_is_xvfb=1
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    fi
    # Make the prefix now rather than inside the first test (12 to 18 s, more on a busy machine).
    timeout 600 "$root/tools/wine-run.sh" "$build_dir" cmd /c exit >/dev/null 2>&1 </dev/null || true
    # Then one wineserver for the whole session and Wine's services under it, both detached and
    # started here: a server that is not persistent ends with the last program, and the next
    # program (a test whose output goes to a pipe) starts a new server and new services, which
    # keep that pipe open for as long as they run. The call above left such a server behind:
    # it goes first (a persistent one is refused while it runs).
    wineserver -k >/dev/null 2>&1 </dev/null || true
    timeout 30 wineserver -w >/dev/null 2>&1 </dev/null || true
    setsid -w wineserver -p </dev/null >/dev/null 2>&1
    timeout 120 setsid -w "$root/tools/wine-run.sh" "$build_dir" cmd /c exit </dev/null >/dev/null 2>&1 ||
        true
}

stop_session() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "${session_xvfb_pid:-}" ]; then
        kill "$session_xvfb_pid" 2>/dev/null || true
        wait "$session_xvfb_pid" 2>/dev/null || true
    fi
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
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$(dirname "$pidfile")/"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$servers"
}
