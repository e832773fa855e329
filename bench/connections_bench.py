#!/usr/bin/env python3
"""Connections a leader's idle team loop opens to the class server.

  python3 bench/connections_bench.py [--build build] [--seconds 60] [--baseline DIR]

Starts the test class server and one device (build/orvane-cmd) that starts
team mode on an activity and leads it; once the loop reported the leader
synchronised, counts for --seconds the connections the server accepted and
the requests it answered, while nothing happens in the team. The server's
count comes from GET /__test/connections, asked over one connection opened
before the count starts. --baseline DIR runs the same with another build's
orvane-cmd first (for instance the main branch's build), for comparison.
The goal is at most 2 connections a minute. Run by hand, never as a test.
"""
import argparse
import collections
import http.client
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "classroom"))
sys.dont_write_bytecode = True

from harness import ClassroomServer  # noqa: E402

GOAL = 2


def synced_leader(events):
    """True once the events file holds a team-state of a synchronised leader."""
    if not events.exists():
        return False
    for line in events.read_text(encoding="utf-8", errors="replace").splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        payload = event.get("payload") or {}
        if (event.get("event") == "team-state" and payload.get("role") == "leader"
                and (payload.get("sync") or {}).get("status") == "synced"):
            return True
    return False


def accepted(probe):
    probe.request("GET", "/__test/connections")
    return json.loads(probe.getresponse().read())["accepted"]


def measure(build, seconds):
    """(connections, requests by path) over `seconds` of an idle leader."""
    with ClassroomServer(max_seconds=seconds + 300) as server, \
            tempfile.TemporaryDirectory(prefix="orvane-connections-bench-") as temp:
        root = pathlib.Path(temp)
        folder = root / "workspace" / "p1" / "a1"
        folder.mkdir(parents=True)
        (root / "data").mkdir()
        events = root / "events.jsonl"
        env = server.env()
        env["ORVANE_DATA_DIR"] = str(root / "data")
        env["ORVANE_WORKSPACE"] = str(root / "workspace")
        start = json.dumps({"projectId": "p1", "activityId": "a1", "dir": str(folder),
                            "system": "system", "title": "bench"})
        command = [str(pathlib.Path(build) / "orvane-cmd"), "--events", str(events),
                   "--web-cookies", "sid=alice", "call", "team_start", start,
                   "hold", str(seconds + 120)]
        device = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 90
            while not synced_leader(events):
                if time.monotonic() > deadline or device.poll() is not None:
                    raise RuntimeError(f"{build}: the device did not lead a synchronised team")
                time.sleep(0.1)
            time.sleep(3)  # the first passes after the seeding settle
            probe = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            before_connections = accepted(probe)
            before_requests = len(server.log_entries())
            time.sleep(seconds)
            after_connections = accepted(probe)
            requests = server.log_entries()[before_requests:]
            probe.close()
        finally:
            device.send_signal(signal.SIGTERM)
            try:
                device.wait(timeout=60)
            except subprocess.TimeoutExpired:
                device.kill()
                device.wait()
        by_path = collections.Counter(f"{e['method']} {e['path']}" for e in requests)
        return after_connections - before_connections, by_path


def report(name, seconds, connections, by_path):
    per_minute = connections * 60 / seconds
    print(f"{name}: {connections} connections, {sum(by_path.values())} requests in {seconds} s "
          f"({per_minute:.1f} connections a minute; goal <= {GOAL})")
    for path, count in sorted(by_path.items()):
        print(f"  {count:4d}  {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--baseline", help="another build folder, measured first")
    args = parser.parse_args()
    if args.baseline:
        report("baseline " + args.baseline, args.seconds, *measure(args.baseline, args.seconds))
    connections, by_path = measure(args.build, args.seconds)
    report("build " + args.build, args.seconds, connections, by_path)
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
