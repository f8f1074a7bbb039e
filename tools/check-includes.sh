#!/usr/bin/env bash
# Fails when a source file includes what its folder may not: the tree's include directions,
# one line per folder. Run by CTest in the host build.
#   check-includes.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder (its own files only, not its subfolders) | what its program includes may name
rules='
base            | base/
update/manifest | update/manifest/
update/net      | base/ update/net/
update/trust    | base/ update/manifest/ update/trust/
update/install  | base/ update/install/
update          | base/ update/
ui/toolkit      | base/ ui/toolkit/
ui              | base/ ui/ update/UpdateHost.h resources/ResourceIds.h
app             | base/ update/ ui/ app/
'
# Portable folders, and the portable files of other folders (cmake/Host.cmake lists them),
# include no Windows header, so the release tool and the fuzzers build them.
portable='update/manifest'
portable_files='update/net/UrlReference.h update/net/UrlReference.cpp update/trust/ChainRule.h
update/trust/ChainRule.cpp update/trust/NameDifference.h update/trust/NameDifference.cpp'
windows_header='^#include <(windows|win[a-z0-9]*|wincrypt|softpub|shlwapi|shellapi|shlobj|objbase|ole2|tlhelp32|psapi|bcrypt|ws2tcpip|gdiplus|commctrl)\.h>'

failures=0
while IFS='|' read -r folder allowed; do
    folder=$(echo "$folder" | xargs)
    [ -n "$folder" ] || continue
    for file in "$folder"/*.h "$folder"/*.cpp; do
        [ -f "$file" ] || continue
        while IFS= read -r line; do
            target=$(printf '%s' "$line" | sed -n 's/^#include "\([^"]*\)".*/\1/p')
            [ -n "$target" ] || continue
            ok=0
            for prefix in $allowed; do
                case "$target" in
                "$prefix"*) ok=1 ;;
                esac
            done
            if [ "$ok" = 0 ]; then
                echo "$file: includes \"$target\", which $folder/ may not" >&2
                failures=$((failures + 1))
            fi
        done < <(grep -E '^#include "' "$file" || true)
        if { [ "$folder" = "$portable" ] || [[ " ${portable_files//$'\n'/ } " == *" $file "* ]]; } &&
            grep -qE "$windows_header" "$file"; then
            echo "$file: includes a Windows header, but is portable" >&2
            failures=$((failures + 1))
        fi
    done
done <<<"$rules"

if [ "$failures" -gt 0 ]; then
    echo "check-includes: $failures include(s) against the direction" >&2
    exit 1
fi
echo "check-includes: every include follows the direction"
