#!/usr/bin/env bash
# Configures and builds everything into build/ (BUILD_DIR overrides), optimised
# with debugging symbols (BUILD_TYPE=Debug for an unoptimised build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j"$(nproc)"
