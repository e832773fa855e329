#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, browser,
# starter app, runtimes, windows); with ORVANE_SANITIZE_RUN=1 also the C++ unit
# tests under the sanitizers and a short run of every fuzz harness. Test output (logs,
# screenshots) goes to test-output/. Extra arguments go to every ctest run.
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

# With ORVANE_SANITIZE_RUN=1 (not by default: the second compile of the
# core doubles the run on a two-core machine): the C++ unit tests and the
# fuzz replays once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, in their own build folder,
# and every fuzz harness for a few seconds (scripts/fuzz.sh's smoke run). The
# folder is a libFuzzer build (cmake/90-fuzz.cmake), so one compile of the
# core serves all three; it builds only the tests' binaries, the harnesses
# and orvane-cmd (target unit-checks), at -O1 with line tables only
# (cmake/05-sanitize.cmake), embeds the page the normal build made (its
# page/) and links the normal build's runtimes archive.
if [ "${ORVANE_SANITIZE_RUN:-0}" != 1 ]; then
  exit $status
fi
normal_build=$(pwd)
sanitize_build=${SANITIZE_BUILD_DIR:-$top/build-sanitize}
labels=$(cd "$top/tests/unit" && ls -d */ | tr -d / | paste -sd'|')
cmake -S "$top" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON \
  -DORVANE_PAGE_PREBUILT=ON -DORVANE_PAGE_FROM="$normal_build/page" -DORVANE_RUNTIMES_FROM="$normal_build/resources" >/dev/null
cmake --build "$sanitize_build" -j"$(nproc)" --target unit-checks
(cd "$sanitize_build" &&
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions="$top/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$(nproc)" --timeout 900 -L "^($labels|fuzz)\$" "$@") || status=1
FUZZ_BUILD_DIR=$sanitize_build "$top/scripts/fuzz.sh" "${FUZZ_SECONDS:-5}" || status=1
exit $status
