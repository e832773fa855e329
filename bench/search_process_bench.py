#!/usr/bin/env python3
"""`orvane-cmd tool search_files` as a whole process against `rg -j1` with the
same skip rules, on the starter's node_modules.

  python3 bench/search_process_bench.py [--build build] [--app FOLDER] [--rounds 9]

FOLDER is an activity folder with an installed node_modules; the default is
the one the starter tests prepare (build/starter-test/app: run
`ctest -R starter.prepare` in the build folder first). Each pattern is run
ROUNDS times by each program, alternately (each round in turn first), and the
wall time of each whole process is taken, from exec to exit, its output read
to the end. ripgrep gets the walk's rules: hidden files searched, no ignore
files, the folders the walk skips skipped below the start, 12 levels at most,
files over 2,000,000 bytes passed over, binary files skipped, links not
followed. Prints the medians, min–max and the ratio per pattern. Run by hand,
never as a test.
"""
import argparse
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SKIPPED = ("node_modules", ".git", "dist", "build", ".next", ".venv", "venv", "__pycache__", ".cache")
PATTERNS = ("useState", "function\\s+\\w+Ref", "TODO", "(?i)deprecated", "zzqqxy_not_there")


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(argv, env):
    """Wall seconds, CPU seconds (user and system) and the finished process."""
    cpu = cpu_of_children()
    began = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.monotonic() - began, cpu_of_children() - cpu, done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--app", help="the activity folder (default: BUILD/starter-test/app)")
    parser.add_argument("--path", default="node_modules", help="the folder searched, inside the activity")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("patterns", nargs="*", default=PATTERNS)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    app = pathlib.Path(args.app or build / "starter-test" / "app").resolve()
    if not (app / args.path).is_dir():
        sys.exit(f"{app / args.path} is missing: run `ctest -R starter.prepare` in {build} first")
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="orvane-search-process-"))
    env = dict(os.environ, ORVANE_DATA_DIR=str(scratch / "data"), ORVANE_WORKSPACE=str(scratch / "workspace"))
    skip = [argument for name in SKIPPED for argument in ("-g", f"!{name}/")]

    print(f"{app / args.path}, {args.rounds} rounds")
    ratios = []
    for pattern in args.patterns:
        ours = [str(build / "orvane-cmd"), "tool", "search_files", json.dumps({"pattern": pattern, "path": args.path}),
                "--dir", str(app)]
        theirs = ["rg", "-uu", "-j1", "-n", "--no-messages", "--max-depth", "12", "--max-filesize", "2000000",
                  *skip, "-e", pattern, str(app / args.path)]
        times = {"orvane-cmd": [], "rg": []}
        cpu = {"orvane-cmd": [], "rg": []}
        detail = {}
        for round_number in range(args.rounds):
            order = (("orvane-cmd", ours), ("rg", theirs))
            for name, argv in order if round_number % 2 == 0 else reversed(order):
                seconds, cpu_seconds, done = run(argv, env)
                times[name].append(seconds * 1000)
                cpu[name].append(cpu_seconds * 1000)
                if name == "orvane-cmd":
                    text = json.loads(done.stdout)["text"]
                    detail[name] = text.rsplit("\n", 1)[-1] if text.endswith(")") else f"{len(text.splitlines())} lines"
                else:
                    detail[name] = f"{len(done.stdout.splitlines())} lines"
        medians = {}
        for name, values in times.items():
            medians[name] = statistics.median(values)
            print(f"  {pattern!r:28s} {name:10s} median {medians[name]:6.0f} ms (min–max {min(values):.0f}–"
                  f"{max(values):.0f}), CPU median {statistics.median(cpu[name]):.0f} ms  {detail[name]}")
        ratio = medians["orvane-cmd"] / medians["rg"]
        ratios.append(ratio)
        print(f"  {pattern!r:28s} ratio {ratio:.2f}×", flush=True)
    print(f"ratios: {' '.join(f'{r:.2f}' for r in ratios)}; median {statistics.median(ratios):.2f}×")


if __name__ == "__main__":
    main()
