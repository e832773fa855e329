#!/usr/bin/env python3
"""Checks the lock rules the headers state with clang's thread-safety analysis.

Usage: check-threads.py BUILD_DIR CLANG [JOBS]

Every translation unit of src/ that includes util/mutex.h, directly or through
the project's own headers, is compiled syntax-only by CLANG (Debian's
clang++-16) with -Wthread-safety as an error, with the flags of the build's
compile_commands.json, JOBS at a time. The program is built by GCC: the check
only reads. Clang 16 over GCC 12's library needs two adjustments: C++23 is
spelt c++2b, and the library's concepts test wants the C++20 value of
__cpp_concepts.

First a probe that writes a guarded field without its lock must be refused,
so a clang that checks nothing (a changed flag, an attribute that expands to
nothing) fails the check rather than passing it. Prints each failing unit's
diagnostics and a closing "N passed, N failed" line; exits non-zero on any
failure, or when no unit was found (a moved header would otherwise check
nothing).
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

MARK = "util/mutex.h"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Flags that only GCC knows, or that the syntax-only run does not want.
DROPPED = {"-c", "-Wall", "-Wextra"}
ADDED = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-D__cpp_concepts=202002L",
         "-Wno-macro-redefined"]


def includes(path, cache):
    if path not in cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as source:
                cache[path] = INCLUDE.findall(source.read())
        except OSError:
            cache[path] = []
    return cache[path]


def uses_mark(path, src, cache, seen):
    """Whether `path` reaches util/mutex.h through "..." includes resolved in src/ or beside it."""
    stack = [path]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        for name in includes(current, cache):
            if name == MARK:
                return True
            for candidate in (os.path.join(src, name), os.path.join(os.path.dirname(current), name)):
                if os.path.isfile(candidate):
                    stack.append(os.path.normpath(candidate))
                    break
    return False


PROBE = """
#include "util/mutex.h"
struct Probe {
  orvane::Mutex mutex;
  int count GUARDED_BY(mutex) = 0;
  void unguarded() { ++count; }
};
"""


def probe_refused(entry, clang):
    """Whether clang, with a unit's flags, refuses PROBE for its unguarded write."""
    command = [word for word in clang_command(entry, clang) if not word.endswith(entry["file"])]
    run = subprocess.run(command + ["-x", "c++", "-"], input=PROBE, cwd=entry["directory"], capture_output=True,
                         text=True)
    return run.returncode != 0 and "requires holding mutex 'mutex'" in run.stderr


def clang_command(entry, clang):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [clang]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word in DROPPED:
            continue
        out.append("-std=c++2b" if word == "-std=c++23" else word)
    return out + ADDED


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, clang = sys.argv[1], sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as listing:
        entries = json.load(listing)
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(top, "src")
    cache = {}
    units = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(src + os.sep) and path not in units and uses_mark(path, src, cache, set()):
            units[path] = entry
    if not units:
        print(f"check-threads: no unit of {src} includes {MARK}")
        return 1

    first = next(iter(units.values()))
    if not probe_refused(first, clang):
        print(f"check-threads: {clang} let an unguarded write through: the analysis is not on")
        return 1

    def check(item):
        path, entry = item
        run = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return path, run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, code, errors in pool.map(check, sorted(units.items())):
            if code != 0:
                failed += 1
                print(f"FAILED {os.path.relpath(path, top)}\n{errors}", flush=True)
    print(f"{len(units) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
