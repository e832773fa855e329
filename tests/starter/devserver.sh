#!/usr/bin/env bash
# The starter's real development server under the program's supervision:
# orvane-cmd with the bundled runtime writes the starter, dev_ensure installs
# its packages with a real "npm install" (from a copy of the starter tests'
# npm cache) and runs Vite; then a second start installs nothing, a changed
# package.json makes dev_deps install again, and the end of orvane-cmd stops
# the server. Neither install changes a byte of the starter's
# package-lock.json or fetches a package built for another C library than
# this machine's. The app reaches the test class server's model through the
# AI relay: an API route added to the copy calls chat() of server/ai.ts.
#   devserver.sh WORK ORVANE-CMD
set -euo pipefail
work=$(cd "$1" && pwd)
orvane_cmd=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$W/.orvane/dev.log" ] && sed 's/^/  dev.log: /' "$W/.orvane/dev.log" >&2; exit 1; }

export ORVANE_DATA_DIR="$scratch/data" ORVANE_WORKSPACE="$scratch/workspace"
# As on a student's desktop: the installs trust the system's authorities
# without being told of them.
unset NODE_EXTRA_CA_CERTS
unset ORVANE_RESOURCES_DIR
W="$ORVANE_WORKSPACE/project/activity"
mkdir -p "$W" "$ORVANE_DATA_DIR"
"$orvane_cmd" starter "$W" 'Orvane dev server' >/dev/null
cp "$W/package-lock.json" "$scratch/starter-lock.json"
# A route of the copy's API that asks the class's model through the relay.
python3 - "$W/server/api.ts" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
text = 'import { chat } from "./ai";\n' + text.replace(
    "export default app;",
    'app.get("/ai-check", async (c) => c.json({ reply: await chat("hello") }));\n\nexport default app;')
open(path, "w").write(text)
PY

# The test class server stands in for the class server.
python3 -B "$top/tests/classroom/server.py" --port-file "$scratch/classroom.port" --log "$scratch/classroom.log" \
  --root "$scratch/classroom-root" --max-seconds 600 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$scratch/classroom.port" ] && break; sleep 0.1; done
[ -s "$scratch/classroom.port" ] || fail "the test class server did not start"
export ORVANE_SERVER="http://127.0.0.1:$(cat "$scratch/classroom.port")"
# The install runs with the activity's own npm cache, in either form
# ({data}/activity-caches/ and 16 hex digits of SipHash-1-3 with zero keys of
# the folder's path, which is Python's hash() with PYTHONHASHSEED=0): a copy.
own=$(PYTHONHASHSEED=0 python3 -c 'import os, sys; print(format(hash(os.fsencode(sys.argv[1])) % 2**64, "016x"))' \
  "$(realpath "$W")")
mkdir -p "$ORVANE_DATA_DIR/activity-caches/$own"
cp -a "$work/npm-cache" "$ORVANE_DATA_DIR/activity-caches/$own/npm-cache"
args=$(python3 -c 'import json,sys; print(json.dumps({"dir": sys.argv[1]}))' "$W")

# The installs leave the starter's lock file as it was written: an npm that
# drops a field of it shows the student a change nobody made.
lock_kept() {
  cmp -s "$scratch/starter-lock.json" "$W/package-lock.json" ||
    fail "$1 rewrote package-lock.json:
$(diff "$scratch/starter-lock.json" "$W/package-lock.json" | head -n 20)"
}

# Installed packages that the starter's lock marks as built for a C library
# other than glibc (this machine's, and the runtimes' target's).
foreign_builds() {
  python3 - "$scratch/starter-lock.json" "$W" <<'PY'
import json, os, sys
packages = json.load(open(sys.argv[1]))["packages"]
print(" ".join(place for place, entry in sorted(packages.items())
               if "glibc" not in entry.get("libc", ["glibc"]) and os.path.isdir(os.path.join(sys.argv[2], place))))
PY
}

# Waits (bounded) until FILE has at least one line.
first_line() {
  for _ in $(seq 1 3000); do
    [ -s "$1" ] && { head -n 1 "$1"; return 0; }
    sleep 0.2
  done
  return 1
}

# 1. The first start: install, then Vite; held while the checks run.
"$orvane_cmd" --events "$scratch/events" until dev_ensure "$args" status running --timeout 300 hold 120 \
  >"$scratch/out1" 2>"$scratch/err1" &
pids+=($!)
cmd=$!
answer=$(first_line "$scratch/out1") || fail "no answer from dev_ensure"
url=$(python3 -c 'import json,sys; a=json.loads(sys.argv[1]); print(a["url"] if a.get("status")=="running" else "")' "$answer")
[ -n "$url" ] || fail "not running: $answer"
port=$(sed -n 's/^\$ npm run dev   (PORT=\([0-9]*\))$/\1/p' "$W/.orvane/dev.log")
[ "$url" = "http://127.0.0.1:$port/app/" ] || fail "url $url for port $port"
[ "$(head -n 1 "$W/.orvane/dev.log")" = '$ npm install --no-audit --no-fund' ] || fail "dev.log does not start with the install"
grep -qxF "\$ npm run dev   (PORT=$port)" "$W/.orvane/dev.log" || fail "no run line"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url")" = 200 ] || fail "$url does not answer 200"
printf '%s\n' "$url" | cmp -s - "$W/.orvane/dev-url" || fail "dev-url is not the URL and one LF"
expected_event=$(python3 -c 'import json,sys; print(json.dumps({"event":"dev-state","payload":sys.argv[1]}, separators=(",",":"), ensure_ascii=False))' "$W")
grep -qxF "$expected_event" "$scratch/events" || fail "no dev-state event naming $W"
ai=$(curl -s "${url}api/ai-check")
[ "$ai" = '{"reply":"Hello from the classroom."}' ] || fail "the app's AI route answered: $ai"
grep -q '"path": *"/api/v1/chat/completions"' "$scratch/classroom.log" || fail "no model request reached the class server"
lock_kept "the first install"
foreign=$(foreign_builds)
[ -z "$foreign" ] || fail "the first install fetched builds for another C library: $foreign"

# The end of orvane-cmd stops the server: its address goes, its port refuses.
kill -TERM "$cmd"
wait "$cmd" 2>/dev/null || true
if [ -e "$W/.orvane/dev-url" ]; then fail "dev-url left behind"; fi
if curl -s -o /dev/null --max-time 5 "$url"; then fail "$url still answers"; fi

# 2. A second start installs nothing; a rewritten package.json makes dev_deps
# restart the running server with an install.
manifest=$(python3 -c 'import json,sys; print(json.dumps({"path":"package.json","content":open(sys.argv[1]).read()}))' "$W/package.json")
"$orvane_cmd" until dev_ensure "$args" status running --timeout 300 \
  call preview_probe "{\"url\":\"http://127.0.0.1:1/\"}" \
  tool write_file "$manifest" --dir "$W" \
  call dev_deps "$args" \
  until dev_ensure "$args" status installing --timeout 60 \
  until dev_ensure "$args" status running --timeout 300 >"$scratch/out2" 2>"$scratch/err2" ||
  fail "second run: $(cat "$scratch/out2" "$scratch/err2")"
second=$(head -n 1 "$scratch/out2")
case "$second" in *'"status":"running"'*) ;; *) fail "second run: $second" ;; esac
first_logged=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["log"][0])' "$second")
case "$first_logged" in '$ npm run dev   (PORT='*) ;; *) fail "the second start installed: $first_logged" ;; esac
[ "$(sed -n 2p "$scratch/out2")" = false ] || fail "probe of a closed port: $(sed -n 2p "$scratch/out2")"
installing=$(tail -n 2 "$scratch/out2" | head -n 1)
case "$installing" in *'"status":"installing"'*) ;; *) fail "dev_deps: $installing" ;; esac
case "$(tail -n 1 "$scratch/out2")" in *'"status":"running"'*) ;; *) fail "after dev_deps: $(tail -n 1 "$scratch/out2")" ;; esac
lock_kept "the install of dev_deps"
foreign=$(foreign_builds)
[ -z "$foreign" ] || fail "the install of dev_deps fetched builds for another C library: $foreign"
echo "dev server ran at $url; the second start installed nothing; dev_deps installed again;" \
  "package-lock.json unchanged; node_modules $(du -sk "$W/node_modules" | cut -f1) KiB"
