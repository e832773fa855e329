#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, browser,
# window). Test output (logs, screenshots) goes to test-output/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
mkdir -p "$top/test-output"
cd "${BUILD_DIR:-$top/build}"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
