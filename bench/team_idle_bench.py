#!/usr/bin/env python3
"""CPU of an idle team: a leader and a follower, nothing changing.

  python3 bench/team_idle_bench.py [--build build] [--seconds 60] [--settle 10]

Two devices (orvane-cmd, each with its own data folder, workspace and
class-site cookie) start team mode on one activity against the test class
server: Alice leads and seeds the team repository, Bob follows. Once both are
synced and --settle seconds have passed, each device's process tree (the
program, its repository helper, whatever they started) is sampled for
--seconds: the CPU it used (utime and stime of every living process of the
tree, with what each has reaped), in cores, and the repository helpers it
started (new orvane-git process ids seen, sampled every 50 ms). A program to
run by hand, never a test; asserts nothing.
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "tests" / "classroom"))
sys.path.insert(0, str(TOP / "bench"))
from harness import ClassroomServer  # noqa: E402
from proc_tree import TICKS, tree_ticks  # noqa: E402

LEADER_SYNCED = '{"role":"leader","sync":{"status":"synced"}}'
FOLLOWER_SYNCED = '{"role":"follower","sync":{"status":"synced"}}'


class Device:
    def __init__(self, root, name, server, build):
        self.root = pathlib.Path(root) / name
        self.folder = self.root / "workspace" / "p1" / "a1"
        self.folder.mkdir(parents=True)
        (self.root / "data").mkdir()
        self.name = name
        self.env = dict(os.environ)
        self.env.update({"ORVANE_DATA_DIR": str(self.root / "data"), "ORVANE_WORKSPACE": str(self.root / "workspace"),
                         "ORVANE_SERVER": server.origin})
        self.program = str(pathlib.Path(build) / "orvane-cmd")
        self.child = None

    def start(self, synced, hold):
        start = json.dumps({"projectId": "p1", "activityId": "a1", "dir": str(self.folder), "system": "system",
                            "title": "우리 앱"})
        self.child = subprocess.Popen(
            [self.program, "--events", str(self.root / "events.jsonl"), "--web-cookies", "sid=" + self.name, "call",
             "team_start", start, "wait-event", "team-state", synced, "--timeout", "60", "hold", str(hold)],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def wait_synced(self, timeout=90):
        # team_start's answer comes first; wait-event then prints the matching
        # state (or an error), and the run holds. Until then wait-event polls
        # the events, which is the harness's cost, not the program's.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.child.stdout.readline()
            if not line or line.startswith("ERR"):
                break
            if '"synced"' in line:
                return
        raise RuntimeError(f"{self.name}: never synced")

    def end(self):
        if self.child and self.child.poll() is None:
            self.child.send_signal(signal.SIGTERM)
            try:
                self.child.wait(60)
            except subprocess.TimeoutExpired:
                self.child.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(TOP / "build"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="orvane-team-idle-")
    hold = int(args.settle + args.seconds + 120)
    try:
        with ClassroomServer(max_seconds=hold + 60) as server:
            alice = Device(scratch, "alice", server, args.build)
            bob = Device(scratch, "bob", server, args.build)
            (alice.folder / "index.html").write_text("<h1>hi</h1>\n")
            try:
                alice.start(LEADER_SYNCED, hold)
                alice.wait_synced()
                bob.start(FOLLOWER_SYNCED, hold)
                bob.wait_synced()
                time.sleep(args.settle)
                devices = [alice, bob]
                first = {d.name: tree_ticks(d.child.pid) for d in devices}
                helpers = {d.name: set() for d in devices}
                seen_before = {d.name: {p for p, (name, _) in first[d.name].items() if name == "orvane-git"} for d in devices}
                begin = time.monotonic()
                while time.monotonic() - begin < args.seconds:
                    for d in devices:
                        for pid, (name, _) in tree_ticks(d.child.pid).items():
                            if name == "orvane-git" and pid not in seen_before[d.name]:
                                helpers[d.name].add(pid)
                    time.sleep(0.05)
                elapsed = time.monotonic() - begin
                last = {d.name: tree_ticks(d.child.pid) for d in devices}
                print(f"idle team, {elapsed:.0f} s after {args.settle:.0f} s settled (load {os.getloadavg()[0]:.2f})")
                for d in devices:
                    # A process that ended meanwhile counts in its reaper's share.
                    used = sum(ticks for _, ticks in last[d.name].values()) - sum(
                        ticks for pid, (_, ticks) in first[d.name].items() if pid in last[d.name])
                    role = "leader" if d is alice else "follower"
                    print(f"{role:9} {used / TICKS / elapsed:.4f} core, "
                          f"{len(helpers[d.name]) * 60 / elapsed:.1f} helper starts a minute, "
                          f"{sum(1 for name, _ in last[d.name].values() if name == 'orvane-git')} helper(s) alive")
            finally:
                bob.end()
                alice.end()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
