#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, browser,
# starter app, runtimes, windows), then the parsing modules' C++ unit tests and
# every fuzz harness's seeds under the sanitizers and a short run of every fuzz
# harness (ORVANE_SANITIZE_RUN=0 leaves those out).
# Test output (logs, screenshots) goes to test-output/. Extra arguments go to
# every ctest run.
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

# Then the C++ unit tests and the fuzz replays once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, in their own build folder,
# and every fuzz harness for a few seconds (scripts/fuzz.sh's smoke run). The
# folder is a libFuzzer build (cmake/90-fuzz.cmake), so one compile of the
# core serves all three; it builds only the tests' binaries, the harnesses
# and orvane-cmd (target unit-checks), in batches of files (a unity build)
# at -O1 with line tables only (cmake/05-sanitize.cmake), embeds the page
# the normal build made and links the normal build's runtimes archive.
# ORVANE_SANITIZE_RUN=0 skips it.
if [ "${ORVANE_SANITIZE_RUN:-1}" = 0 ]; then
  exit $status
fi
normal_build=$(pwd)
sanitize_build=${SANITIZE_BUILD_DIR:-$top/build-sanitize}
# Whose unit tests run there: by default those of util (URLs, JSON, text
# decoding) and runtime (the runtimes' manifest and log), the modules that
# parse outside input in the small: the whole unit suite under the sanitizers
# takes several times longer than a submission's run can spend on a two-core
# machine (about 5,000 test-seconds here against about 350 for these two).
# The other parsers (the agent's tools, documents, workbooks, the model's
# stream, the conversation store, tool arguments) are covered here by their
# fuzz harnesses' seeds and smoke run.
# ORVANE_SANITIZE_LABELS=all runs every unit label; a list such as
# "util|links" runs those.
labels=${ORVANE_SANITIZE_LABELS:-util|runtime}
# The stop tests of many-process trees (twenty stops of 900 processes, a
# watch held back on purpose; one tree of some 2,400 ended without a cgroup
# by walking it) prove the watch, not a parser: there the instrumented walk
# is several times slower than the tree it chases, so they run in the
# normal build only.
heavy='CommandEnd\.(AStopEndsAllTheWatchHeld|EndingALargeTreeHoldsFewDescriptors)'

[ "$labels" = all ] && labels=$(cd "$top/tests/unit" && ls -d */ | tr -d / | paste -sd'|')
targets=(orvane-cmd)
IFS='|' read -ra selected <<<"$labels"
targets+=("${selected[@]/#/test_}")
for harness in "$top"/fuzz/*_fuzz.cpp; do
  stem=$(basename "$harness" .cpp)
  targets+=("fuzz_${stem%_fuzz}")
done
cmake -S "$top" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON \
  -DORVANE_PAGE_PREBUILT=ON -DORVANE_PAGE_FROM="$normal_build/page" -DORVANE_RUNTIMES_FROM="$normal_build/resources" >/dev/null
cmake --build "$sanitize_build" -j"$(nproc)" --target "${targets[@]}"
(cd "$sanitize_build" &&
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions="$top/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)" --timeout 900 -L "^($labels|fuzz)\$" -E "$heavy" "$@") || status=1
FUZZ_BUILD_DIR=$sanitize_build "$top/scripts/fuzz.sh" "${FUZZ_SECONDS:-3}" || status=1
exit $status
