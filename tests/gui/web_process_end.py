#!/usr/bin/env python3
"""Window test of views whose web process ends, run under Xvfb and dbus-run-session:

  web_process_end.py --program build/orvane --output test-output

WebKitWebDriver ends its session when any page it drives crashes, so this
test starts the program as a student does and reads the window from outside:
the activity log (the page writes "workspace-open …" whenever it opens an
activity, the view `web` "web-finished …" for each page it loads) and the
screen's pixels. A second start hands the program a team activity's link;
this laptop leads the team, and a member's order runs here with a scripted
reply, so the page shows the activity, an order with its reply and the
team's badges. Then, as a crash of the software GL driver or the kernel's
OOM killer would, the test ends web processes with SIGKILL, finding them
below the program in /proc (the activity log names the view whose process
ended):

1. the page's process: the page loads again, opens the activity again and
   draws what it drew before (the window's top as it was: the activity, the
   team's badges, the order and its state, once the notice of the reload is
   gone); "main-process-ended … reloaded" is logged;
2. the class site's process: the view `web` loads its page again
   ("web-process-ended … reloaded"), and the page is not reloaded;
3. the page's process again and again: the third end within a minute is
   logged "… stopped", the window shows why (another picture, which stays)
   and the page is not opened again.

Every wait polls, bounded. Screenshots go to the output folder as
gui-process-end-*.png.
"""
import json
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402
from student_request import CHAT, fixture_environment, text_reply  # noqa: E402
from team_window import FRIEND, FRIEND_ORDER as ORDER, FRIEND_REPLY as REPLY, ORDERS_PATH  # noqa: E402

PROJECT = "crash-project"
ACTIVITY = "crash-activity"
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a name
SAME = 0.005  # at most this share of the screen's pixels differs on the same picture


def _stat(pid):
    """(name, parent, start time in ticks) of a process, or None once it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[1]), int(fields[19])


def processes():
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (stat := _stat(int(entry))):
            found[int(entry)] = stat
    return found


def web_processes(program):
    """The program's web processes, oldest first (WebKit may start them
    inside its sandbox, a level or two below the program)."""
    found = processes()
    below, queue = set(), [program]
    while queue:
        parent = queue.pop()
        children = [pid for pid, (_, up, _) in found.items() if up == parent and pid not in below]
        below.update(children)
        queue.extend(children)
    return sorted((pid for pid in below if found[pid][0] == WEB_PROCESS), key=lambda pid: found[pid][2])


def ended_lines(box, view):
    """The activity log's lines of `view`'s ended web processes."""
    return [line for line in box.activity_log().splitlines() if f"{view}-process-ended " in line]


def opened_count(box):
    """How often the page has opened the activity (once per page load)."""
    return box.activity_log().count(f"workspace-open {ACTIVITY} ")


def site_loads(box):
    return box.activity_log().count(f"web-finished {box.server}/")


# The window's top, 1100 × 245 pixels at the screen's corner: the activity's
# bar with the team's badges and the member's order with its state. Below it
# a page after a start differs from the page that ran the order (no steps
# line: the live run's steps are not the class server's).
TOP = (1100, 245)


def difference(box, first, second, area=None):
    """The share of the pixels that differ between two screenshots (in `area`, width and height from the corner)."""
    width, height = area or (1280, 800)
    crop = [] if area is None else ["-extract", f"{width}x{height}+0+0"]
    counted = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", *crop, str(first), str(second), "null:"],
                             capture_output=True, text=True, timeout=60).stderr.split()
    try:
        return float(counted[0]) / (width * height)
    except (IndexError, ValueError):
        return 1.0


class Screen:
    """Screenshots of the whole display, numbered."""

    def __init__(self, box):
        self.box = box
        self.taken = 0

    def shot(self, name=None):
        self.taken += 1
        return self.box.screenshot(name or f"gui-process-end-shot-{self.taken % 4}.png")

    def settled(self, name, seconds=120):
        """A screenshot once the screen stays the same for two seconds, or None."""
        def still():
            first = self.shot()
            time.sleep(2)
            second = self.shot(name)
            return second if difference(self.box, first, second) <= SAME / 10 else None
        return gui.wait_until("a still screen", still, seconds)

    def back_to(self, picture, area, seconds=60):
        """The share of `area` that differs from `picture` once it is drawn again (or the last share)."""
        last = [1.0]

        def same():
            last[0] = difference(self.box, picture, self.shot(), area)
            return last[0] <= SAME
        gui.wait_until("the same picture", same, seconds)
        return last[0]


class Program:
    """The program, its views' web processes and what it logs of their ends."""

    def __init__(self, box, process):
        self.box = box
        self.pid = process.pid
        self.seen = set(web_processes(self.pid))
        self.owner = {}  # view -> its current process, learnt as processes end
        self.ends = {"main": [], "web": []}  # when each view's process was killed

    def end(self, pid):
        """Kills `pid`; the view whose process it was ('main' or 'web'), or
        None when the program noticed no end of a view's process."""
        before = {view: len(ended_lines(self.box, view)) for view in self.ends}
        when = time.monotonic()
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return None
        ended = gui.wait_until(f"the program to notice the end of {pid}", lambda: next(
            (view for view in self.ends if len(ended_lines(self.box, view)) > before[view]), None), 30)
        if ended:
            self.ends[ended].append(when)
            # The process that comes next is the view's new one.
            new = gui.wait_until(f"the new process of `{ended}`", lambda: [
                pid for pid in web_processes(self.pid) if pid not in self.seen], 60)
            if new:
                self.seen.update(new)
                self.owner[ended] = new[-1]
        return ended


def open_team_activity(args, box, env, results):
    """The activity opens by its link; this laptop leads and runs a member's order."""
    link = gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="팀 프로젝트",
                                            activity=ACTIVITY, activityName="멈춤 시험", view="workspace")
    second = subprocess.run([args.program, link], env=env, capture_output=True, timeout=60)
    opened = gui.wait_until("the activity's opening", lambda: opened_count(box) == 1, 120)
    results.check("activity-opened-by-link", second.returncode == 0 and bool(opened), box.activity_log()[-400:])
    if not opened:
        return False
    leads = gui.wait_until("this laptop's lease", lambda: [
        entry for entry in gui._server_log(box) if entry["path"] == "/api/desktop/build/lease"
        and entry["method"] == "POST"], 60)
    box.script({CHAT: [text_reply(REPLY)]})
    gui.post_json(box, ORDERS_PATH,
                  {"projectId": PROJECT, "activityId": ACTIVITY, "text": ORDER, "mode": "build"}, FRIEND)
    finished = gui.wait_until("the member's order run here", lambda: [
        entry for entry in gui._server_log(box) if entry["path"] == f"{ORDERS_PATH}/finish"], 120)
    results.check("member-order-runs-here", bool(leads) and bool(finished), json.dumps(
        [entry["path"] for entry in gui._server_log(box) if "/build/" in entry["path"]][-12:]))
    return bool(finished)


def page_back(program, screen, before, results):
    """The page's process ended: the page opens the activity again and draws what it drew."""
    box = program.box
    log = ended_lines(box, "main")
    results.check("page-end-logged", len(log) == 1 and log[0].endswith(" reloaded"), json.dumps(log))
    reopened = gui.wait_until("the activity opened again", lambda: opened_count(box) == 2, 60)
    results.check("page-opens-activity-again", bool(reopened), box.activity_log()[-600:])
    share = screen.back_to(before, TOP)
    screen.shot("gui-process-end-1-page-back.png")
    results.check("page-comes-back-as-it-was", share <= SAME, f"{share:.2%} of the window's top differs")


def class_site_back(program, loads, opened, results):
    """The class site's process ended: the view `web` loads its page again; the page is left alone."""
    box = program.box
    log = ended_lines(box, "web")
    results.check("class-site-end-logged", len(log) == 1 and log[0].endswith(" reloaded"), json.dumps(log))
    back = gui.wait_until("the class site loaded again", lambda: site_loads(box) > loads, 60)
    results.check("class-site-comes-back", bool(back), box.activity_log()[-600:])
    results.check("page-untouched-by-class-site-end", opened_count(box) == opened and not ended_lines(box, "main")[1:],
                  box.activity_log()[-600:])


def both_come_back(program, screen, before, pids, results):
    """Ends the views' first processes, oldest first: each view comes back alone."""
    box = program.box
    for pid in pids:
        if len(program.owner) == 2:
            break
        loads, opened = site_loads(box), opened_count(box)
        ended = program.end(pid)
        if ended == "main":
            page_back(program, screen, before, results)
        elif ended == "web":
            class_site_back(program, loads, opened, results)
    results.check("both-views-noticed", sorted(program.owner) == ["main", "web"],
                  f"processes {pids}; {box.activity_log()[-600:]}")


def crash_loop_stops(program, screen, before, results):
    """The page's process ends again and again: the third end within a
    minute leaves the window showing why instead of loading the page again."""
    box = program.box
    stopped = None
    for _ in range(3):
        if "main" not in program.owner:
            break
        # The page opens the activity once at the start and once after each reload.
        gui.wait_until("the page opened again", lambda: opened_count(box) > len(program.ends["main"]), 60)
        if program.end(program.owner.pop("main")) != "main":
            break
        log = ended_lines(box, "main")
        if log[-1].endswith(" stopped"):
            stopped = log
            break
    # On a machine slow enough that a minute passed, more ends were needed.
    ends = program.ends["main"]
    results.check("crash-loop-stops-reloading", bool(stopped) and len(ends) >= 3 and ends[-1] - ends[-3] < 60,
                  f"{len(ends)} ends; {json.dumps(ended_lines(box, 'main'))}")
    if not stopped:
        return
    opened = opened_count(box)
    why = screen.settled("gui-process-end-3-stopped.png", 60)
    share = difference(box, before, why) if why else 0
    results.check("crash-loop-shows-why", share > 0.05, f"{share:.2%} of the screen differs from the page")
    # And it stays so: the page is not opened again, nothing more is logged.
    changed = gui.wait_until("a change after giving up", lambda: ended_lines(box, "main") != stopped or
                             opened_count(box) != opened, 5)
    share = difference(box, why, screen.shot()) if why else 1.0
    results.check("crash-loop-stays-stopped", not changed and share <= SAME,
                  f"{share:.2%} changed; {json.dumps(ended_lines(box, 'main'))}")


def run(args, results):
    box = gui.Sandbox(args.output)
    env = fixture_environment(box)
    env.pop("ORVANE_AUTOMATION", None)
    gui.post_json(box, "/__test/team", {"ttl": 600})
    try:
        process = gui._start_program(args, box, env, "gui-process-end-program.log")
        shown = gui.wait_until("the class site", lambda: site_loads(box) > 0, 60)
        results.check("window-shows-class-site", bool(shown), box.activity_log()[-400:])
        if not shown or not open_team_activity(args, box, env, results):
            return
        screen = Screen(box)
        before = screen.settled("gui-process-end-0-before.png")
        program = Program(box, process)
        pids = sorted(program.seen, key=lambda pid: processes()[pid][2])
        results.check("web-processes-found", before is not None and len(pids) >= 2,
                      f"program {program.pid}, web processes {pids}")
        if before is None or len(pids) < 2:
            return
        results.run("both-come-back", lambda: both_come_back(program, screen, before, pids, results))
        results.run("crash-loop", lambda: crash_loop_stops(program, screen, before, results))
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "web-process-end"))
