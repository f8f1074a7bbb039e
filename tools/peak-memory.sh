#!/usr/bin/env bash
# The memory of a Wine process as the kernel counts it: "VmHWM KIB VmRSS KIB" from the
# /proc/PID/status of the one Linux process whose command line is PROGRAM (its file name, from a
# Windows or a Linux path, in any case) followed by exactly ARGS. VmHWM is the high-water mark of
# its resident set, a true peak; Wine's own peak counters are not (they can fall below an
# earlier reading). Wine runs each Windows process as a Linux process of its own whose command
# line holds the program's path and its arguments, one by one, then empty ones.
#   peak-memory.sh PROGRAM.exe [ARGS...]
# Read it while the process still runs: a benchmark runs this at its end and waits for it. Exits 1
# with a message when no process or more than one matches (a second run with the same arguments
# at the same moment: no figure rather than another process's).
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: peak-memory.sh PROGRAM.exe [ARGS...]" >&2
    exit 2
fi
name=${1##*[\\/]}
name=${name,,}
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Empty arguments are left out on both sides: Wine pads the command line with empty ones.
{ [ $# -eq 0 ] || printf '%s\0' "$@"; } | { grep -zv '^$' || true; } >"$work/want"

found=()
for cmdline in /proc/[0-9]*/cmdline; do
    # The braces take the message of a process that ended meanwhile, too.
    { IFS= read -r -d '' program <"$cmdline"; } 2>/dev/null || continue
    program=${program##*[\\/]}
    [ "${program,,}" = "$name" ] || continue
    { tail -z -n +2 "$cmdline" | { grep -zv '^$' || true; } >"$work/have"; } 2>/dev/null || continue
    cmp -s "$work/want" "$work/have" || continue
    pid=${cmdline#/proc/}
    found+=("${pid%/cmdline}")
done
if [ ${#found[@]} -ne 1 ]; then
    echo "peak-memory.sh: ${#found[@]} processes run $name with these arguments, not one" >&2
    exit 1
fi
status=$(cat "/proc/${found[0]}/status" 2>/dev/null) || {
    echo "peak-memory.sh: process ${found[0]} ended before it was read" >&2
    exit 1
}
hwm=$(awk '$1 == "VmHWM:" { print $2 }' <<<"$status")
rss=$(awk '$1 == "VmRSS:" { print $2 }' <<<"$status")
if [ -z "$hwm" ] || [ -z "$rss" ]; then
    echo "peak-memory.sh: no VmHWM in /proc/${found[0]}/status" >&2
    exit 1
fi
echo "VmHWM $hwm VmRSS $rss"
