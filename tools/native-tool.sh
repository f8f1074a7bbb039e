#!/usr/bin/env bash
# Builds the native make-manifest (the host preset), which the Windows tests hold to the same
# verdicts as the updater. Configures the host build first when it has never been configured.
#   native-tool.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ -f build/host/build.ninja ] || cmake --preset host >/dev/null
cmake --build --preset host --target make-manifest >/dev/null
