#!/usr/bin/env python3
"""Window test of a terminal that prints without pause, run under Xvfb and dbus-run-session:

  pty_flood.py --program build/orvane --output test-output

WebKitWebDriver starts the program in automation mode. The page calls
`pty_spawn` for an activity folder, listens to "pty-output" and types
"yes\\r" with `pty_write`; for 20 s the output floods the page. The program's
own resident size (the process of --program, not the web process) must grow
by less than 100 MB, while the page keeps receiving output. The page answers
the driver late while it is flooded, so `yes` is then killed by its process
id, and `pty_kill` ends the terminal with "pty-exit". Uses the window-test
helpers of run_gui_tests.py.
"""
import json
import os
import pathlib
import signal
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

FLOOD_SECONDS = 20
GROWTH_LIMIT_KB = 100 * 1024


def program_pid(program):
    """The process running `program` (started by the driver), or None."""
    target = pathlib.Path(program).resolve()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if pathlib.Path(entry / "exe").resolve() == target:
                return int(entry.name)
        except OSError:
            continue
    return None


def children(pid):
    """The ids of the processes whose parent is `pid`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                text = (entry / "stat").read_text()
            except OSError:
                continue
            if int(text[text.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry.name))
    return found


def resident_kb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-pty-webdriver.log")
        gui.wait_until("the shell's page script", lambda: session.script(
            "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        pid = gui.wait_until("the program's process", lambda: program_pid(args.program), 30)
        results.check("program-found", bool(pid), str(pid))
        if not pid:
            return
        session.script("""
            window.__pty = { chars: 0, events: 0, exits: [] };
            const shell = window.__ORVANE_SHELL__;
            return Promise.all([
              shell.listen('pty-output', ({ payload }) => { window.__pty.chars += payload.data.length; window.__pty.events += 1; }),
              shell.listen('pty-exit', ({ payload }) => window.__pty.exits.push(payload)),
            ]).then(() => true);""")

        folder = box.workspace / "flood-project" / "flood-activity"
        folder.mkdir(parents=True)
        # The first terminal may unpack the runtimes.
        spawned = gui.invoke(session, "pty_spawn", {"cols": 100, "rows": 30, "workspace": str(folder)}, seconds=400)
        terminal = spawned.get("ok")
        results.check("pty-spawn-from-page", isinstance(terminal, int) and terminal >= 1, json.dumps(spawned))
        if not isinstance(terminal, int):
            return
        prompt = gui.wait_until("the prompt", lambda: session.script("return window.__pty.chars") > 0, 30)
        results.check("prompt-reaches-page", bool(prompt), "pty-output before typing")

        before = resident_kb(pid)
        typed = gui.invoke(session, "pty_write", {"id": terminal, "data": "yes\r"})
        results.check("pty-write-from-page", typed == {"ok": None}, json.dumps(typed))
        peak = before
        started = time.monotonic()
        samples = []
        while time.monotonic() - started < FLOOD_SECONDS:
            time.sleep(1)
            samples.append(resident_kb(pid))
            peak = max(peak, samples[-1])
        # A page busy with the flood answers the driver late: the flood is
        # ended from outside (its `yes` killed by id) before the page is asked.
        for shell in children(pid):
            for child in children(shell):
                if pathlib.Path(f"/proc/{child}/comm").read_text().strip() == "yes":
                    os.kill(child, signal.SIGKILL)
        seen = session.script("return window.__pty")
        growth = peak - before
        results.check("flood-reaches-page", seen["chars"] > 1_000_000,
                      f"{seen['chars']} characters in {seen['events']} events")
        results.check("resident-growth-below-100mb", growth < GROWTH_LIMIT_KB,
                      f"{before} kB before, peak {peak} kB, growth {growth} kB, samples {samples}")

        killed = gui.invoke(session, "pty_kill", {"id": terminal})
        exited = gui.wait_until("pty-exit", lambda: terminal in session.script("return window.__pty.exits"), 60)
        results.check("kill-ends-with-pty-exit", killed == {"ok": None} and bool(exited), json.dumps(killed))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "pty-flood"))
