#!/usr/bin/env bash
# The demo: a whole update run of the real Updater.exe under Wine. It makes a demo install (an
# older release of the application, signed with a demo certificate that it makes and trusts
# in its own Wine prefix), publishes a newer release in the content-addressed layout and
# serves it with nginx on a free loopback port, runs the updater on your display (or on Xvfb,
# saving a screenshot) and prints what happened.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target Updater stub-qova probe-library trust-root \
    >/dev/null

build="$root/build/windows"
bin="$build/Bin"
demo="$build/demo"
rm -rf "$demo/install" "$demo/release" "$demo/server" "$demo/nginx" "$demo/screenshot.png"
mkdir -p "$demo"

# Its own prefix, so the demo certificate is trusted only here.
session_dir="$demo/session"
mkdir -p "$session_dir"
source tools/session.sh
start_session "$session_dir" auto
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    stop_session
}
trap cleanup EXIT

pki="$demo/pki"
bash tools/make-test-pki.sh "$pki" "QOVA Demo"
"$root/tools/wine-run.sh" "$session_dir" "$bin/trust-root.exe" add "$pki/root.cer" >/dev/null

sign() { bash tools/sign.sh "$pki" publisher "$1"; }
put() { mkdir -p "$(dirname "$2")"; cp "$1" "$2"; }
# A new "build" of a program: the same code with another link time stamp.
stamp() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
path, stamp = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<I", data, pe + 8, stamp)
open(path, "wb").write(data)
PY
}

# The installed, older release.
install="$demo/install"
put "$bin/Updater.exe" "$install/Bin/Updater.exe"
put "$bin/stub-qova.exe" "$install/Bin/QOVA.exe"
stamp "$install/Bin/QOVA.exe" 1000
put "$bin/probe-library.dll" "$install/Bin/Plugins/Render.dll"
for f in "$install/Bin/Updater.exe" "$install/Bin/QOVA.exe" "$install/Bin/Plugins/Render.dll"; do
    sign "$f"
done
# The texts of the windows: the language files of resources/Language (English is loaded unless
# Config.ini names another).
mkdir -p "$install/Bin/Language" "$install/Data"
cp resources/Language/*.txt "$install/Bin/Language/"
printf 'Welcome to QOVA 1.0\r\n' > "$install/Data/Welcome.txt"

# The newer release: a new main program, changed data, a new data file; the library stays.
release="$demo/release"
put "$bin/stub-qova.exe" "$release/Bin/QOVA.exe"
stamp "$release/Bin/QOVA.exe" 2000
sign "$release/Bin/QOVA.exe"
put "$install/Bin/Plugins/Render.dll" "$release/Bin/Plugins/Render.dll"
mkdir -p "$release/Bin/Language"
cp resources/Language/*.txt "$release/Bin/Language/"
mkdir -p "$release/Data/Maps"
printf 'Welcome to QOVA 2.0\r\n' > "$release/Data/Welcome.txt"
head -c 3000000 /dev/urandom > "$release/Data/Maps/World map.bin"

# The update server: nginx in the foreground on a free loopback port, its configuration and
# logs in $demo/nginx, slowed to 512 KiB/s so that the progress can be watched for a few seconds.
server="$demo/server"
web="$demo/nginx"
mkdir -p "$server/QOVA"
start_web_server() {
    for _ in 1 2 3; do
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        bash tools/nginx.sh "$web" "$server" "$port" --limit-rate 512k >"$demo/nginx.out" 2>&1 &
        server_pid=$!
        for _ in $(seq 100); do
            [ -f "$web/nginx.pid" ] && return 0
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    echo "demo: nginx did not start:" >&2
    cat "$web/error.log" "$demo/nginx.out" >&2
    exit 1
}
start_web_server
base="http://127.0.0.1:$port"
printf '[CONFIG]\r\nUpdateServer=%s\r\n' "$base" > "$install/Bin/Config.ini"

# Publishing a release, in one command: its new files go into the objects folder (what a
# publisher uploads), the manifest, signed by the publisher's certificate (the one that signed
# Updater.exe), is checked with the updater's rules against the demo root, kept in releases/,
# and Info.xml is replaced last, which switches every client over at once. Signing needs the
# native build of make-manifest (OpenSSL).
cmake --preset host >/dev/null
cmake --build --preset host --target make-manifest >/dev/null
tool="$root/build/host/bin/make-manifest"
publish() {
    "$tool" publish "$1" --to "$server/QOVA" --url-base "$base/QOVA" --log "$2" \
        --sign "$pki/publisher.crt" --key "$pki/publisher.key" \
        --chain "$pki/publisher.chain.crt" --trust "$pki/root.crt" --quiet
}
printf 'QOVA 2.0: a new main program, new maps, a friendlier welcome.' > "$demo/release-notes.txt"
publish "$release" "$demo/release-notes.txt"

echo "demo: install in $install, release served by nginx at $base/QOVA/Info.xml"
# What the release changes: every installed file but the run's own records.
snapshot() {
    (cd "$install" && find . -type f ! -path './Bin/log/*' ! -path './UpdateTemp/*' \
        ! -name starts.txt ! -name UpdateLog.log ! -name SignatureState.dat -exec md5sum {} + | sort -k2)
}
md5_before=$(snapshot)

"$root/tools/wine-run.sh" "$session_dir" "$install/Bin/Updater.exe" &
updater=$!
if [ "${display_is_xvfb:-0}" = 1 ]; then
    # Taken while the files download: a new prefix can take seconds to show the window.
    for _ in $(seq 200); do
        grep -qs "Download Thread" "$install"/Bin/log/*.log && break
        sleep 0.1
    done
    sleep 2
    # The window is centred on the 1280 x 1024 screen of the private display.
    import -display "$DISPLAY" -window root -crop 340x140+470+442 +repage "$demo/screenshot.png" \
        2>/dev/null || true
fi
wait "$updater" || true
# Then what it started (its new copy, QOVA.exe) ends on its own; the session's wineserver stays,
# so the wait is for the programs of the install, by their Windows path, 60 s at most.
install_windows="z:${install//\//\\}\\"
install_windows=${install_windows,,}
install_programs_run() {
    local cmdline args text
    for cmdline in /proc/[0-9]*/cmdline; do
        # A process that ended since the glob fails the redirection itself, which a
        # 2>/dev/null after it would not quieten: the braces do.
        { mapfile -d '' args <"$cmdline"; } 2>/dev/null || continue
        text="${args[*]}"
        [[ "${text,,}" == *"$install_windows"* ]] && return 0
    done
    return 1
}
waited_from=$SECONDS
while install_programs_run && [ $((SECONDS - waited_from)) -lt 60 ]; do
    sleep 0.1
done

echo
echo "== files updated"
md5_after=$(snapshot)
{ diff <(echo "$md5_before") <(echo "$md5_after") || true; } | sed -n 's/^> [0-9a-f]*  \.\//  /p' | sort -u
echo "== release notes (Bin/UpdateLog.log)"
sed 's/^/  /' "$install/Bin/UpdateLog.log" 2>/dev/null && echo || echo "  none"
echo "== log records ($install/Bin/log)"
cat "$install"/Bin/log/LogRecord*.log | tr -d '\r' | sed 's/^/  /'
echo "== requests nginx answered ($web/access.log)"
sed 's/^/  /' "$web/access.log"
echo "== programs started (Bin/starts.txt: one line per start of QOVA.exe, its arguments)"
if [ -f "$install/Bin/starts.txt" ]; then
    tr -d '\r' < "$install/Bin/starts.txt" | sed 's/^/  QOVA.exe /'
else
    echo "  none"
fi
[ -f "$demo/screenshot.png" ] && echo "== screenshot: $demo/screenshot.png"
exit 0
