#!/usr/bin/env bash
# A prefix of the test pool (tests/CMakeLists.txt, cmake/TestSuites.cmake): a copy of the build's
# Wine prefix with a wineserver, Wine's services and an Xvfb display of its own, for the tests
# that must not share a wineserver or a display with any other.
#   test-prefix.sh start BUILD_DIR K   makes BUILD_DIR/prefixes/K afresh (the test wine_prefix.K)
#   test-prefix.sh stop BUILD_DIR K    ends what runs there and removes it (wine_prefix.K.stop)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -ne 3 ] || ! [[ "$3" =~ ^[0-9]+$ ]]; then
    echo "usage: test-prefix.sh start|stop BUILD_DIR K" >&2
    exit 2
fi
source "$root/tools/session.sh"
export WINEDEBUG=-all
case $1 in
start) start_pool_prefix "$2" "$3" ;;
stop) stop_pool_prefix "$2" "$3" ;;
*)
    echo "usage: test-prefix.sh start|stop BUILD_DIR K" >&2
    exit 2
    ;;
esac
