#!/usr/bin/env bash
# Set-up of the starter app tests: writes a fresh starter into WORK/app with
# `orvane-cmd starter` and installs its packages with npm ci from WORK's
# npm cache. The installed packages are kept for the next run while the lock
# file stays the same.
#   prepare.sh WORK ORVANE-CMD
set -euo pipefail
mkdir -p "$1"
work=$(cd "$1" && pwd)
orvane_cmd=$2
here=$(cd "$(dirname "$0")" && pwd)
bin=$(bash "$here/node22.sh" "$work/../resources")
export PATH="$bin:$PATH"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
app="$work/app"
fresh="$work/app.new"
rm -rf "$fresh" "$work/runs"
answer=$(ORVANE_DATA_DIR="$scratch/data" ORVANE_WORKSPACE="$scratch/workspace" \
  "$orvane_cmd" starter "$fresh" 'Orvane "test" <app>')
[ "$answer" = '{"written":true,"refreshed":[]}' ] || { echo "orvane-cmd starter: $answer" >&2; exit 1; }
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
