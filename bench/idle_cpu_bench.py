#!/usr/bin/env python3
"""CPU the window uses while nobody touches it, under software rendering.

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 bench/idle_cpu_bench.py [--program build/orvane] [--seconds 10] [--rounds 3]
                                      [--settle 5] [--output test-output] [--npm-cache DIR]

WebKitWebDriver starts the program in automation mode against the test class
server, with Mesa's software renderer (LIBGL_ALWAYS_SOFTWARE=1, llvmpipe) as
on a computer without a GPU. Without a GPU the program draws its views
without compositing, except in automation mode (the driver's screenshots need
it): run the benchmark with WEBKIT_DISABLE_COMPOSITING_MODE=1 to count the
window as a student's computer draws it, without to count composited drawing. The CPU time of the program's whole process tree
(the program, its web and network processes, whatever they started: utime and
stime of every process, with the children it reaped, from /proc) is summed
over --seconds, --rounds times (with the share of each process name beside
it), in these idle states:

- home: the home tab with the class site;
- activity: an activity open (a folder with an app's package.json and no app
  on the class server yet: the Deploy button, no bar);
- live: another activity, new, so the program writes the real starter into
  it and runs its development server (npm install, then Vite), with its app
  live on the class server: as after a deploy, the app runs in the preview
  card and the deploy bar shows its green dot with the halo; no element has
  the keyboard;
- chat-caret: the same with the cursor in the chat box (a real click), its
  caret blinking;
- terminal-caret: the same with the terminal drawer open and its terminal
  focused (a real click), the emulator's cursor blinking;
- live-unmapped: the same with the window unmapped (xdotool), as a window
  that is minimised or hidden.

The starter's install reads a copy of --npm-cache (by default the starter
tests' cache of the program's build folder, when there is one; without it
npm asks the registry). Before each count the tree is left --settle seconds,
and WebDriver asks nothing while counting. Prints every count in cores (CPU
seconds per second) with the load average, then the median of each state;
the goal is at most 0.3 core in every state. The machine's other work shows
in the load average: compare builds in the same run of the machine,
alternating them. Run by hand, never as a test.
"""
import argparse
import io
import json
import os
import pathlib
import shutil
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
from workspace_view import activity_caches  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from proc_tree import TICKS, tree_ticks  # noqa: E402

PROJECT = "bench-project"
QUIET, LIVE = "quiet-activity", "live-activity"
SID = "bench-session"
GOAL = 0.3
PACKAGE = {"name": "bench-app", "private": True, "scripts": {"build": "true"}}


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


def open_activity(args, box, env, activity, starter=False):
    """Opens `activity` by a second start with its link; True once the program
    says it opened. Without `starter` the folder holds only a package.json;
    with it the folder is new, and the program writes the starter into it."""
    folder = box.workspace / PROJECT / activity
    if starter:
        cache = pathlib.Path(args.npm_cache) if args.npm_cache else None
        if cache and cache.is_dir():
            # The activity's install runs with its own npm cache.
            shutil.copytree(cache, activity_caches(box.workspace.resolve() / PROJECT / activity, box) / "npm-cache",
                            symlinks=True)
    else:
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "package.json").write_text(json.dumps(PACKAGE))
    link = gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="벤치",
                                            activity=activity, activityName=activity, view="workspace")
    subprocess.run([args.program, link], env=env, capture_output=True, timeout=60)
    return gui.wait_until(f"{activity} opened", lambda: f"workspace-open {activity}" in box.activity_log(), 300)


def app_in_preview(session, box, activity):
    """The address of the development server once the preview card shows it running, or None."""
    address_file = box.workspace / PROJECT / activity / ".orvane" / "dev-url"
    # A real install, then Vite: minutes on a loaded machine.
    address = gui.wait_until("the development server", lambda: address_file.exists() and
                             address_file.read_text().strip(), 900)
    if not address:
        return None
    shown = gui.wait_until("the running preview", lambda: session.script(
        "const frame = [...document.querySelectorAll('#preview-frames iframe')].find((f) => !f.hidden);"
        "return !document.getElementById('preview-dev').hidden"
        " && document.getElementById('preview-dev-text').textContent === 'Running'"
        " && frame && frame.getAttribute('src') === arguments[0];", address), 120)
    drawn = shown and gui.wait_until("the app's page", lambda: f"preview-page {address}" in box.activity_log(), 120)
    return address if drawn else None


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


def real_click(session, selector):
    """A real click (xdotool) in the middle of the element `selector` of the
    main view, which takes the window's keyboard as a student's click does."""
    box = session.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                         "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
    x, y, _, _ = gui.wait_until("the window", gui.window_geometry, 30)
    subprocess.run(["xdotool", "mousemove", str(int(x + box[0])), str(int(y + box[1])), "click", "1"], timeout=10)


def focused(session):
    """What has the keyboard: the active element's id or class, or None while the page has none."""
    return session.script("const a = document.activeElement;"
                          "return document.hasFocus() && a && a !== document.body ? (a.id || a.className) : null;")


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
        if not open_activity(args, box, env, LIVE, starter=True):
            raise RuntimeError("the live activity did not open")
        address = app_in_preview(session, box, LIVE)
        print(f"  preview: {address}")
        if not address:
            raise RuntimeError("the preview never showed the starter's development server")
        live = gui.wait_until("the live bar", lambda: (deploy_bar(session) or "").endswith("Live"), 120)
        print(f"  deploy bar: {deploy_bar(session)}")
        if not live:
            raise RuntimeError("the deploy bar never showed the app live")
        # The opening put the cursor in the chat box: untouched, nothing has it.
        session.script("document.activeElement.blur(); return true;")
        print(f"  keyboard: {focused(session)}")
        count(args, root, "live", figures)

        real_click(session, "#chat-input")
        caret = gui.wait_until("the cursor in the chat box", lambda: focused(session) == "chat-input", 20)
        print(f"  keyboard: {focused(session)}")
        if not caret:
            raise RuntimeError("the chat box never took the cursor")
        count(args, root, "chat-caret", figures)

        session.click("#toggle-terminal")
        prompt = gui.wait_until("the terminal's prompt", lambda: session.script(
            "const r = document.querySelector('#terminals .term-host:not([hidden]) .xterm-rows');"
            "return r && /[%#]\\s*$/.test(r.innerText.replace(/\\u00a0/g, ' ').trim());"), 120)
        real_click(session, "#terminals .term-host:not([hidden]) .xterm-screen")
        terminal = gui.wait_until("the terminal's keyboard", lambda: "xterm-helper-textarea" in (focused(session) or ""),
                                  20)
        print(f"  terminal prompt: {bool(prompt)}, keyboard: {focused(session)}")
        if not terminal:
            raise RuntimeError("the terminal never took the keyboard")
        count(args, root, "terminal-caret", figures)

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
              f"  {'ok' if median <= GOAL else f'over the goal of {GOAL}'}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(ROOT / "build" / "orvane"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--output", default=str(ROOT / "test-output"))
    parser.add_argument("--npm-cache", default=None)
    args = parser.parse_args()
    if args.npm_cache is None:
        args.npm_cache = str(pathlib.Path(args.program).resolve().parent / "starter-test" / "npm-cache")
    run(args)


if __name__ == "__main__":
    main()
