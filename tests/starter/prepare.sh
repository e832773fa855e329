#!/usr/bin/env bash
# Set-up of the starter app tests: writes a fresh starter into WORK/app with
# the program's own writer and installs its packages with npm ci from WORK's
# npm cache. The installed packages are kept for the next run while the lock
# file stays the same.
#   prepare.sh WORK WRITER
set -euo pipefail
mkdir -p "$1"
work=$(cd "$1" && pwd)
writer=$2
here=$(cd "$(dirname "$0")" && pwd)
bin=$(bash "$here/node22.sh")
export PATH="$bin:$PATH"
unset ORVANE_DATA_DIR
app="$work/app"
fresh="$work/app.new"
rm -rf "$fresh" "$work/runs"
"$writer" "$fresh" 'Orvane "test" <app>'
if [ -f "$app/node_modules/.package-lock.json" ] && cmp -s "$fresh/package-lock.json" "$app/package-lock.json"; then
  mv "$app/node_modules" "$fresh/node_modules"
fi
rm -rf "$app"
mv "$fresh" "$app"
cd "$app"
if [ ! -f node_modules/.package-lock.json ]; then
  npm_config_cache="$work/npm-cache" npm ci --no-audit --no-fund --loglevel=error
fi
rm -rf node_modules/.vite node_modules/.vite-temp
echo "starter app ready in $app with node $(node --version)"
