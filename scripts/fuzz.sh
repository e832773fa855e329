#!/usr/bin/env bash
# Builds every fuzz harness with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (FUZZ_BUILD_DIR overrides) and
# runs each for the given number of seconds (default 10) over a working copy
# of its seeds. Inputs that crash are kept in build-fuzz/findings/<name>/; a
# finding, once fixed, goes into fuzz/corpus/<name>/ as a regression case.
# Prints each harness's executions and exits non-zero when any harness found
# something.
#   scripts/fuzz.sh                 every harness, 10 s each (CI's smoke run)
#   scripts/fuzz.sh 3600 sse_stream one harness for an hour
#   FUZZ_RUNS=1000000 scripts/fuzz.sh 3600   each until a million executions
#                                            or an hour, whichever comes first
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}

if [ "$#" -gt 0 ]; then
  names=("$@")
else
  names=()
  for harness in "$top"/fuzz/*_fuzz.cpp; do
    stem=$(basename "$harness" .cpp)
    names+=("${stem%_fuzz}")
  done
fi

# The page the normal build (BUILD_DIR, else build/) made is embedded as it
# stands when there is one.
page_from=${BUILD_DIR:-$top/build}/page
page_prebuilt=OFF
[ -f "$page_from/index.html" ] && page_prebuilt=ON
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_FUZZ=ON \
  -DORVANE_PAGE_PREBUILT=$page_prebuilt -DORVANE_PAGE_FROM="$page_from" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${names[@]/#/fuzz_}"

status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for name in "${names[@]}"; do
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  cp -n "$top/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  log=$build/findings/$name.log
  if "$build/fuzz_$name" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result="FOUND (see $log and $findings/)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-20s %12s executions  %s\n' "$name" "${runs:-?}" "$result"
done
exit $status
