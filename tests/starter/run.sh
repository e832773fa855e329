#!/usr/bin/env bash
# Runs one file of starter app tests with Node.js 22 first on PATH.
#   run.sh WORK TEST-FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(bash "$here/node22.sh" "$1/../resources")
export PATH="$bin:$PATH"
export ORVANE_STARTER_WORK=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ORVANE_DATA_DIR="$scratch/data" ORVANE_WORKSPACE="$scratch/workspace"
export npm_config_cache="$ORVANE_STARTER_WORK/npm-cache" npm_config_update_notifier=false NO_COLOR=1
node --test --test-concurrency=1 --test-timeout=840000 "$2"
