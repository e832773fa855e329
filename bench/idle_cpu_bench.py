#!/usr/bin/env python3
"""CPU the window uses while nobody touches it, under software rendering.

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 bench/idle_cpu_bench.py [--program build/orvane] [--seconds 10] [--rounds 3]
                                      [--settle 5] [--output test-output]

WebKitWebDriver starts the program in automation mode against the test class
server, with Mesa's software renderer (LIBGL_ALWAYS_SOFTWARE=1, llvmpipe) as
on a computer without a GPU. The CPU time of the program's whole process tree
(the program, its web and network processes, whatever they started: utime and
stime of every process, with the children it reaped, from /proc) is summed
over --seconds, --rounds times (with the share of each process name beside
it), in four idle states:

- home: the home tab with the class site;
- activity: an activity open (a folder with an app's package.json and no app
  on the class server yet: the Deploy button, no bar);
- live: another activity open whose app the class server has live (the deploy
  bar's green dot with its halo);
- live-unmapped: the same with the window unmapped (xdotool), as a window
  that is minimised or hidden.

Before each count the tree is left --settle seconds, and WebDriver asks
nothing while counting. Prints every count in cores (CPU seconds per second)
with the load average, then the median of each state; the goal is at most
0.5 core in every state. The machine's other work shows in the load average:
compare builds in the same run of the machine. Run by hand, never as a test.
"""
import argparse
import io
import json
import os
import pathlib
import statistics
import struct
import subprocess
import sys
import tarfile
import time
import urllib.request
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "gui"))
sys.dont_write_bytecode = True
import run_gui_tests as gui  # noqa: E402

PROJECT = "bench-project"
QUIET, LIVE = "quiet-activity", "live-activity"
SID = "bench-session"
GOAL = 0.5
TICKS = os.sysconf("SC_CLK_TCK")
PACKAGE = {"name": "bench-app", "private": True, "scripts": {"build": "true"}}


# ---------------------------------------------------------------------------
# CPU of a process tree, from /proc


def _stat(pid):
    """(name, parent pid, CPU ticks of the process and its reaped children), or None when it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # After the name: state ppid … utime(14) stime(15) cutime(16) cstime(17), counted from 1 with pid first.
    return text[text.index("(") + 1:text.rindex(")")], int(fields[1]), sum(int(value) for value in fields[11:15])


def tree_ticks(root):
    """{pid: (name, ticks)} of `root` and every process below it."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (stat := _stat(int(entry))):
            found[int(entry)] = stat
    members, queue = {}, [root]
    while queue:
        pid = queue.pop()
        if pid in found and pid not in members:
            members[pid] = (found[pid][0], found[pid][2])
            queue.extend(child for child, (_, parent, _) in found.items() if parent == pid)
    return members


def cores(root, seconds):
    """CPU seconds per second of the tree of `root` over `seconds`, in all
    and by process name."""
    before, began = tree_ticks(root), time.monotonic()
    time.sleep(seconds)
    after, took = tree_ticks(root), time.monotonic() - began
    by_name = {}
    for pid, (name, ticks) in after.items():
        by_name[name] = by_name.get(name, 0) + (ticks - before.get(pid, (name, 0))[1]) / TICKS / took
    return sum(by_name.values()), by_name


def program_pid(driver, program):
    """The pid of `program` below the WebKitWebDriver process `driver`."""
    target = os.path.realpath(program)
    for pid in tree_ticks(driver):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == target:
                return pid
        except OSError:
            continue
    return None


# ---------------------------------------------------------------------------
# The class server and the window


def live_app(box, activity):
    """Prepares an app for `activity` and uploads a version: the class server has it live."""
    prepared = gui.post_json(box, "/api/desktop/apps/prepare", {"projectId": PROJECT, "activityId": activity},
                             sid=SID)
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w") as archive:
        for name, body in (("public/index.html", b"<!doctype html><p>app</p>"), ("server.js", b"")):
            info = tarfile.TarInfo(name)
            info.size = len(body)
            archive.addfile(info, io.BytesIO(body))
    # The header the server asks for: no time stamp, no flags, "unknown" system.
    squeeze = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = packed.getvalue()
    body = (bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF]) + squeeze.compress(data) + squeeze.flush()
            + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))
    request = urllib.request.Request(f"{box.server}/api/desktop/apps/{prepared['app']['id']}/versions",
                                     data=body, method="POST", headers={"Cookie": f"sid={SID}"})
    urllib.request.urlopen(request, timeout=30).read()


def open_activity(args, box, env, activity):
    """Opens `activity` by a second start with its link; True once the program says it opened."""
    folder = box.workspace / PROJECT / activity
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "package.json").write_text(json.dumps(PACKAGE))
    link = gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="벤치",
                                            activity=activity, activityName=activity, view="workspace")
    subprocess.run([args.program, link], env=env, capture_output=True, timeout=60)
    return gui.wait_until(f"{activity} opened", lambda: f"workspace-open {activity}" in box.activity_log(), 300)


def deploy_bar(session):
    """The deploy bar's class and state text, or None while it is hidden."""
    return session.script("const b = document.getElementById('deploy-bar');"
                          "return b.hidden ? null : b.className + ' ' + document.getElementById('deploy-state').textContent;")


def deploy_button(session):
    """The deploy button's text once the card has its status, or None."""
    return session.script("const b = document.getElementById('deploy');"
                          "return b.hidden ? null : document.getElementById('deploy-text').textContent;")


def window_ids():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                          text=True, timeout=10).stdout.split()


def count(args, root, state, figures):
    time.sleep(args.settle)
    for _ in range(args.rounds):
        used, by_name = cores(root, args.seconds)
        load = os.getloadavg()[0]
        figures.setdefault(state, []).append(used)
        most = ", ".join(f"{name} {value:.3f}" for name, value in sorted(by_name.items(), key=lambda item: -item[1])
                         if value >= 0.005)
        print(f"{state:14} {used:6.3f} cores   (load {load:.2f}; {most})", flush=True)


def run(args):
    box = gui.Sandbox(args.output, max_seconds=3600)
    env = box.environment(True)
    env.update({"LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe", "GDK_BACKEND": "x11"})
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    session, figures = None, {}
    try:
        session = gui.driver_session(box, args.program, "bench-idle-webdriver.log", environment=env)
        driver = next(process for process in box.processes if process.args[0] == "WebKitWebDriver")
        root = gui.wait_until("the program", lambda: program_pid(driver.pid, args.program), 30)
        main = gui.class_site_view(session, box, gui.Results())
        session.switch(main)
        count(args, root, "home", figures)

        session.call("POST", "/timeouts", {"script": 120000})
        if not open_activity(args, box, env, QUIET):
            raise RuntimeError("the quiet activity did not open")
        gui.wait_until("the deploy card's status", lambda: deploy_button(session), 60)
        print(f"  deploy button: {deploy_button(session)}, bar: {deploy_bar(session)}")
        count(args, root, "activity", figures)

        live_app(box, LIVE)
        if not open_activity(args, box, env, LIVE):
            raise RuntimeError("the live activity did not open")
        live = gui.wait_until("the live bar", lambda: (deploy_bar(session) or "").endswith("Live"), 120)
        print(f"  deploy bar: {deploy_bar(session)}")
        if not live:
            raise RuntimeError("the deploy bar never showed the app live")
        count(args, root, "live", figures)

        shown = window_ids()
        for window in shown:
            subprocess.run(["xdotool", "windowunmap", window], capture_output=True, timeout=10)
        visibility = gui.wait_until("the hidden page", lambda: session.script(
            "return document.visibilityState === 'hidden' ? 'hidden' : null"), 10)
        print(f"  page visibility after unmapping: {visibility or 'visible'}")
        count(args, root, "live-unmapped", figures)
        for window in shown:
            subprocess.run(["xdotool", "windowmap", window], capture_output=True, timeout=10)
    finally:
        gui.end_session(session)
        box.close()
    print()
    for state, values in figures.items():
        median = statistics.median(values)
        print(f"{state:14} median {median:6.3f} cores  (min {min(values):.3f}, max {max(values):.3f})"
              f"  {'ok' if median <= GOAL else 'over the goal of 0.5'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(ROOT / "build" / "orvane"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--output", default=str(ROOT / "test-output"))
    run(parser.parse_args())


if __name__ == "__main__":
    main()
