#!/usr/bin/env bash
# Fails when a source file includes what its folder may not: the tree's include directions,
# one line per folder, and no Windows header in the portable set (cmake/portable-sources.txt).
# Run by CTest in the host build.
#   check-includes.sh [SOURCE_DIR]
#   check-includes.sh --self-test [SOURCE_DIR]   breaks each rule in a copy and wants it seen
set -euo pipefail

self_test=0
if [ "${1:-}" = --self-test ]; then
    self_test=1
    shift
fi
cd "${1:-$(dirname "$0")/..}"

# folder (its own files only, not its subfolders) | what its program includes may name
rules='
base            | base/
update/manifest | update/manifest/
update/net      | base/ update/net/
update/trust    | base/ update/manifest/ update/trust/
update/install  | base/ update/install/
update/download | base/ update/manifest/ update/net/ update/trust/ update/install/ update/download/ update/UpdateTypes.h update/Thread.h
update/check    | base/ update/manifest/ update/net/ update/trust/ update/install/ update/download/PartialCopy.h update/download/VerifiedCopy.h update/check/ update/UpdateTypes.h update/Thread.h
update          | base/ update/
ui/toolkit      | base/ ui/toolkit/
ui              | base/ ui/ update/UpdateHost.h resources/ResourceIds.h
app             | base/ update/ ui/ app/
'
windows_header='^#include <(windows|win[a-z0-9]*|wincrypt|softpub|shlwapi|shellapi|shlobj|objbase|ole2|tlhelp32|psapi|bcrypt|ws2tcpip|gdiplus|commctrl)\.h>'

# The files of the portable set, one per line.
portable_files() {
    local entry file
    while IFS= read -r entry; do
        case "$entry" in
        '' | '#'*) continue ;;
        */) for file in "$entry"*.h "$entry"*.cpp; do [ -f "$file" ] && echo "$file"; done ;;
        *) echo "$entry" ;;
        esac
    done <cmake/portable-sources.txt
}

# Prints each include against the rules and each portable file with a Windows header; the
# number of them is the status (capped at 100).
check() {
    local failures=0 folder allowed file line target ok prefix portable
    portable=$(portable_files)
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
        done
    done <<<"$rules"
    while IFS= read -r file; do
        if [ -f "$file" ] && grep -qE "$windows_header" "$file"; then
            echo "$file: includes a Windows header, but is portable" >&2
            failures=$((failures + 1))
        fi
    done <<<"$portable"
    return $((failures > 100 ? 100 : failures))
}

if [ "$self_test" = 1 ]; then
    # A copy of the tree's sources, each room given one include it may not have (of app/, the
    # one folder no other may include), and each portable file a Windows header: every one of
    # them must be reported, and the tree as it is must pass.
    copy=$(mktemp -d)
    trap 'rm -rf "$copy"' EXIT
    while IFS='|' read -r folder allowed; do
        folder=$(echo "$folder" | xargs)
        [ -n "$folder" ] || continue
        find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) \
            -exec cp --parents -t "$copy" {} +
    done <<<"$rules"
    cp --parents -t "$copy" cmake/portable-sources.txt
    cd "$copy"
    check 2>/dev/null || { echo "check-includes: the tree itself does not pass" >&2; exit 1; }
    broken=0
    while IFS='|' read -r folder allowed; do
        folder=$(echo "$folder" | xargs)
        [ -n "$folder" ] || continue
        [ "$folder" = app ] && target='"tests/support/TempDir.h"' || target='"app/Settings.h"'
        file=$(ls "$folder"/*.h | head -n 1)
        printf '\n#include %s\n' "$target" >>"$file"
        broken=$((broken + 1))
    done <<<"$rules"
    while IFS= read -r file; do
        printf '\n#include <windows.h>\n' >>"$file"
        broken=$((broken + 1))
    done < <(portable_files)
    seen=0
    check 2>"$copy/report" || seen=$?
    if [ "$seen" -ne "$broken" ]; then
        echo "check-includes: $broken includes against the rules, $seen reported:" >&2
        cat "$copy/report" >&2
        exit 1
    fi
    echo "check-includes: each of the $broken includes against the rules is reported"
    exit 0
fi

failures=0
check || failures=$?
if [ "$failures" -gt 0 ]; then
    echo "check-includes: $failures include(s) against the direction" >&2
    exit 1
fi
echo "check-includes: every include follows the direction"
