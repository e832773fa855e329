#!/usr/bin/env python3
"""`orvane-cmd tool apply_patch` as a whole process against `git apply` and
`patch -p1`, on the same change: UPDATED files changed in one line each (in
folders of 40) and ADDED new files, in a fresh copy of one tree per run
(the copy is not timed). Each round runs them in turn, each round in
another order; the wall time of each whole process is taken, from exec to
exit. A one-file patch through the same process shows what starting it
costs. Prints the medians, min–max, the ratios and the machine's load. Run by
hand, never as a test.

  python3 bench/patch_process_bench.py [--build build] [--updated 400] [--added 400] [--rounds 9]
                                       [--baseline OTHER-BUILD]

With --baseline, another build's orvane-cmd (an older commit's) runs the same
patch in the same rounds, so that a change is measured under the same load.
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def make_tree(folder: pathlib.Path, updated: int) -> None:
    for i in range(updated):
        sub = folder / f"src{i // 40:03}"
        sub.mkdir(parents=True, exist_ok=True)
        lines = [f"line {n} of file {i}" for n in range(30)]
        (sub / f"file{i:04}.js").write_text("\n".join(lines) + "\n")


def patches(updated: int, added: int):
    ours = ["*** Begin Patch"]
    unified = []
    for i in range(updated):
        path = f"src{i // 40:03}/file{i:04}.js"
        ours += [f"*** Update File: {path}", "@@", f" line 13 of file {i}", f" line 14 of file {i}",
                 f"-line 15 of file {i}", f"+line 15 of file {i}, changed", f" line 16 of file {i}",
                 f" line 17 of file {i}"]
        unified += [f"diff --git a/{path} b/{path}", f"--- a/{path}", f"+++ b/{path}", "@@ -14,5 +14,5 @@",
                    f" line 13 of file {i}", f" line 14 of file {i}", f"-line 15 of file {i}",
                    f"+line 15 of file {i}, changed", f" line 16 of file {i}", f" line 17 of file {i}"]
    for i in range(added):
        path = f"new{i // 40:03}/added{i:04}.js"
        body = [f"added {i} line {n}" for n in range(5)]
        ours += [f"*** Add File: {path}"] + ["+" + line for line in body]
        unified += [f"diff --git a/{path} b/{path}", "new file mode 100644", "--- /dev/null", f"+++ b/{path}",
                    f"@@ -0,0 +1,{len(body)} @@"] + ["+" + line for line in body]
    ours.append("*** End Patch")
    return "\n".join(ours) + "\n", "\n".join(unified) + "\n"


def timed(command, cwd, stdin=None):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr.decode()[:400]}")
    return elapsed, done.stdout


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--updated", type=int, default=400)
    parser.add_argument("--added", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--baseline", help="another build folder whose orvane-cmd runs the same patch")
    args = parser.parse_args()
    cmd = pathlib.Path(args.build).resolve() / "orvane-cmd"
    ours, unified = patches(args.updated, args.added)
    with tempfile.TemporaryDirectory(prefix="orvane-patch-bench-") as temp:
        temp = pathlib.Path(temp)
        tree = temp / "tree"
        make_tree(tree, args.updated)
        (temp / "change.diff").write_text(unified)
        request = json.dumps({"patch": ours})
        # The same process changing one file: what starting orvane-cmd costs.
        one = json.dumps({"patch": "*** Begin Patch\n*** Update File: src000/file0000.js\n@@\n-line 15 of file 0\n"
                                   "+line 15 of file 0, changed\n*** End Patch\n"})
        runners = {
            "apply_patch": lambda work: timed([str(cmd), "tool", "apply_patch", request, "--dir", str(work)], work),
            "1-file patch": lambda work: timed([str(cmd), "tool", "apply_patch", one, "--dir", str(work)], work),
            "git apply": lambda work: timed(["git", "apply", str(temp / "change.diff")], work),
            "patch -p1": lambda work: timed(["patch", "-p1", "-s", "-i", str(temp / "change.diff")], work),
        }
        if args.baseline:
            baseline = pathlib.Path(args.baseline).resolve() / "orvane-cmd"
            runners["baseline"] = lambda work: timed(
                [str(baseline), "tool", "apply_patch", request, "--dir", str(work)], work)
        load_before = os.getloadavg()
        times = {name: [] for name in runners}
        names = list(runners)
        for round_number in range(args.rounds):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                work = temp / "work"
                shutil.rmtree(work, ignore_errors=True)
                shutil.copytree(tree, work)
                elapsed, output = runners[name](work)
                if name in ("apply_patch", "1-file patch", "baseline") and b"Applied patch" not in output:
                    raise SystemExit(f"apply_patch did not apply: {output[:400]!r}")
                times[name].append(elapsed)
        base = statistics.median(times["apply_patch"])
        print(f"{args.updated} updated + {args.added} added files, {args.rounds} rounds; load average "
              f"{' '.join(f'{x:.2f}' for x in load_before)} before, "
              f"{' '.join(f'{x:.2f}' for x in os.getloadavg())} after")
        for name in names:
            values = times[name]
            median = statistics.median(values)
            print(f"{name:12} {median * 1000:8.1f} ms (min–max {min(values) * 1000:.1f}–{max(values) * 1000:.1f})"
                  f"   apply_patch / this: {base / median:.2f}")


if __name__ == "__main__":
    main()
