#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: the window where a
# display exists, its self-test where none does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
bin="${BUILD_DIR:-$top/build}/orvane"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" "$@"
else
  exec "$bin" --self-test "$@"
fi
