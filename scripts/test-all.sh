#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, browser,
# starter app, runtimes, windows). Test output (logs, screenshots) goes to
# test-output/. Extra arguments go to both ctest runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
mkdir -p "$top/test-output"
cd "${BUILD_DIR:-$top/build}"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 900 -LE gui "$@" || status=1
# The window tests share one display and are sensitive to a busy machine:
# they run after the rest, one at a time, and a window test that fails is run
# once more before it counts as failed.
ctest --output-on-failure -j1 --timeout 900 -L gui --repeat until-pass:2 "$@" || status=1
exit $status
