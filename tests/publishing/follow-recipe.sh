#!/usr/bin/env bash
# Follows docs/publishing.md, "From zero", as a new publisher would: every ```sh block of that
# section, in order, as one script, in a fresh home folder, from the source folder. Only the
# trial's port 8443 is replaced by a free one. Then checks what the run left.
#   follow-recipe.sh SOURCE_DIR
# Needs the host and windows builds, Wine and a display (CTest runs it in the Windows build).
set -euo pipefail
src=$(cd "$1" && pwd)

home=$(mktemp -d /tmp/publishing-recipe-XXXXXX)
# nginx started by root runs its workers as another user, who must read the trial's files.
chmod 755 "$home"
cleanup() {
    local status=$?
    if [ -f "$home/trial/nginx/nginx.pid" ]; then
        kill "$(cat "$home/trial/nginx/nginx.pid")" 2>/dev/null || true
    fi
    if [ -d "$home/trial/wineprefix" ]; then
        WINEPREFIX="$home/trial/wineprefix" wineserver -k >/dev/null 2>&1 || true
    fi
    if [ "$status" -ne 0 ]; then
        echo "follow-recipe: failed; the trial's logs:" >&2
        cat "$home/trial/nginx/error.log" "$home/trial/nginx/access.log" \
            "$home"/trial/install/Bin/log/*.log 2>/dev/null | tr -d '\r' >&2 || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
section=$(awk '/^## From zero/ { on = 1; next } /^## / { on = 0 } on' "$src/docs/publishing.md")
recipe=$(printf '%s\n' "$section" | awk '/^```sh$/ { block = 1; next } /^```$/ { block = 0; next } block')
[ -n "$recipe" ] || { echo "follow-recipe: no commands found in docs/publishing.md" >&2; exit 1; }
printf '%s\n' "$recipe" | sed "s/8443/$port/g" > "$home/recipe.sh"

echo "follow-recipe: $(grep -c . "$home/recipe.sh") lines of commands, port $port"
cd "$src"
HOME=$home bash -euo pipefail -x "$home/recipe.sh"

# What the run left, beyond the recipe's own comparisons.
trial=$home/trial
grep -q "GET /QOVA/Info.xml" "$trial/nginx/access.log"
grep -q "GET /QOVA/objects/" "$trial/nginx/access.log"
# publish fetched the release it kept through the server before it replaced Info.xml.
grep -q "GET /QOVA/releases/[0-9]*\.xml" "$trial/nginx/access.log"
[ "$(ls "$trial/www/QOVA/releases")" = "$(sed -n 's/.*Serial="\([0-9]*\)".*/\1.xml/p' "$trial/www/QOVA/Info.xml")" ]
cmp "$trial/www/QOVA/Info.xml" "$trial/www/QOVA/releases/"*.xml
# QOVA.exe, which publish signed, was installed and started (the updater installs no unsigned program).
[ -s "$trial/install/Bin/starts.txt" ] || { echo "follow-recipe: QOVA.exe was not started" >&2; exit 1; }
grep -q "SignatureSeen=1" "$trial/install/Bin/SignatureState.dat"
if grep -h "ERROR" "$trial"/install/Bin/log/*.log; then
    echo "follow-recipe: the run logged errors" >&2
    exit 1
fi
echo "follow-recipe: the trial release was published, checked, served over https and installed"
