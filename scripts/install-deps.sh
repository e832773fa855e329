#!/usr/bin/env bash
# Installs every Debian and npm package the project needs on a Debian 12
# machine. Idempotent: asks apt only for what is missing, and runs
# `apt-get update` at most once. Package lists live in scripts/deps/*.apt;
# folders whose npm packages are installed from their lock file are listed in
# scripts/deps/*.npm (one folder a line, relative to the repository).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

wanted=$(cat scripts/deps/*.apt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js builds the page; a machine may already have a newer one than Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  # The preview benchmark starts nginx itself on a free port; a system nginx
  # that the package just started would hold port 80 for nothing.
  if printf '%s\n' "${missing[@]}" | grep -qx nginx && [ -s /run/nginx.pid ] &&
     kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; then
    echo "install-deps: stopping the nginx the package started"
    as_root systemctl stop nginx 2>/dev/null || as_root nginx -s quit 2>/dev/null || true
  fi
fi

for list in scripts/deps/*.npm; do
  [ -e "$list" ] || continue
  for dir in $(sed 's/#.*//' "$list"); do
    [ -f "$dir/package-lock.json" ] || continue
    stamp="$dir/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
      echo "install-deps: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
done
echo "install-deps: done"
