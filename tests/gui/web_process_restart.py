#!/usr/bin/env python3
"""Window test of what follows the end of the page's web process, run under Xvfb and dbus-run-session:

  web_process_restart.py --program build/orvane --output test-output

The test starts the program as a student does and reads the window from
outside, as web_process_end.py does: the activity log, /proc and the
screen. A second start hands the program an activity's link; a click on the
"Terminal" button opens the drawer and a program is typed into the
terminal (`sleep` with a marked duration). Web processes are ended with
SIGKILL.

1. terminals: the page's web process ends. The page loads again and nothing
   of the old terminal runs unseen: the shell and the program it ran are
   gone, the activity log says one terminal ended with the page, and the
   page shows its notice for a moment.
2. a page that keeps ending: the page's process ends each time the page is
   back, until the view gives up and shows why. The program keeps running;
   after the notice no web process starts over several seconds; the
   notice's link ("try again", reached with the keyboard) loads the page
   once more with at most one new process; and when the page ends again and
   its notice's own process ends too, nothing starts either. (A process
   that dies before it has told WebKit its process id is not provoked: that
   ends WebKit's own launch of it with an abort of the whole program, which
   no handler of ours can stop.)
3. a computer whose bwrap cannot make a sandbox: every web process would
   die at birth; the window opens with its pages outside the engine's
   sandbox, and the program says so.

Every wait polls, bounded. Screenshots go to the output folder as
gui-process-restart-*.png.
"""
import os
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402
import web_process_end as ended  # noqa: E402

PROJECT = "restart-project"
ACTIVITY = "restart-activity"
WEB_PROCESS_FILE = "WebKitWebProcess"
MARK = "4242.5"  # the terminal's program is `sleep MARK`
QUIET = 8  # seconds in which no web process may start


def cmdline(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def below(program):
    """Every process below `program`, with its parent."""
    found = ended.processes()
    members, queue = {}, [program]
    while queue:
        parent = queue.pop()
        for pid, (_, up, _) in found.items():
            if up == parent and pid not in members:
                members[pid] = up
                queue.append(pid)
    return members


def marked():
    """The processes running the terminal's program."""
    return [pid for pid in ended.processes() if cmdline(pid).strip() == f"sleep {MARK}"]


def opened_count(box):
    return box.activity_log().count(f"workspace-open {ACTIVITY} ")


def window_keys(*names):
    """Keys typed into the program's window."""
    focus_window()
    subprocess.run(["xdotool", "key", "--delay", "150", *names], capture_output=True, timeout=30)


def focus_window():
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                                 text=True, timeout=10).stdout.split():
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)


# The workspace header's "Terminal" button and a point inside the open
# drawer's terminal, in the window's 1100 × 720 at the screen's corner.
TERMINAL_BUTTON = (1040, 69)
TERMINAL_AREA = (320, 610)


def click(at):
    focus_window()
    subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], capture_output=True, timeout=30)


def shells(program):
    return [pid for pid in below(program) if ended.processes().get(pid, ("",))[0] == "zsh"]


def start_program_in_terminal(args, box, results):
    """The program with the activity open and `sleep MARK` running in its
    terminal, as a student starts it: the drawer opened with a click, the
    line typed. Answers the program's process."""
    process = gui._start_program(args, box, box.environment(False), "gui-process-restart-program.log")
    shown = gui.wait_until("the class site", lambda: ended.site_loads(box) > 0, 60)
    results.check("window-shows-class-site", bool(shown), box.activity_log()[-400:])
    folder = box.workspace / PROJECT / ACTIVITY
    folder.mkdir(parents=True)
    (folder / "package.json").write_text('{"name": "restart-app", "private": true}')
    link = gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="다시 열기",
                                            activity=ACTIVITY, activityName="다시 열기", view="workspace")
    subprocess.run([args.program, link], env=box.environment(False), capture_output=True, timeout=60)
    opened = gui.wait_until("the activity's opening", lambda: opened_count(box) == 1, 300)
    results.check("activity-opened-by-link", bool(opened), box.activity_log()[-400:])
    if not opened:
        return None
    click(TERMINAL_BUTTON)
    # The first shell may wait for the runtimes to be unpacked.
    shell = gui.wait_until("the terminal's shell", lambda: shells(process.pid), 180)
    running = None
    for _ in range(4):
        if not shell:
            break
        # Keys typed before the page knows the shell are dropped: typed again
        # (into the terminal, clicked first) until the program runs.
        click(TERMINAL_AREA)
        subprocess.run(["xdotool", "type", "--delay", "60", f"sleep {MARK}\n"], capture_output=True, timeout=60)
        running = gui.wait_until("the terminal's program", lambda: marked(), 30)
        if running:
            break
    if not running:
        box.screenshot("gui-process-restart-0-no-program.png")
    results.check("terminal-runs-program", bool(shell) and bool(running), f"shells {shell}, program {running}")
    return process if running else None


def living(pid):
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return text[text.rindex(")") + 2:].split()[0] != "Z"


def starts(program, known):
    """The web processes the program started since `known` was taken: each
    start is one new topmost process whose command line names the web
    process (the sandbox's wrapper, or the process itself)."""
    members = below(program)
    return sorted(pid for pid, parent in members.items() if pid not in known and living(pid)
                  and WEB_PROCESS_FILE in cmdline(pid)
                  and not (parent in members and WEB_PROCESS_FILE in cmdline(parent)))


def page_process(program):
    """The page's web process: the newest living one (the class site's is
    older than any the page started after its first end)."""
    found = [pid for pid in ended.web_processes(program) if living(pid)]
    return found[-1] if found else None


def end_page(box, pid):
    """Kills the page's web process `pid`; the activity log's last line of the page's ends once it came."""
    lines = len(ended.ended_lines(box, "main"))
    os.kill(pid, signal.SIGKILL)
    gui.wait_until("the page's end", lambda: len(ended.ended_lines(box, "main")) > lines, 30)
    log = ended.ended_lines(box, "main")
    return log[-1] if len(log) > lines else None


def terminals_end_with_page(program, alive, screen, results):
    box = program.box
    for pid in sorted(program.seen, key=lambda pid: ended.processes().get(pid, ("", 0, 0))[2]):
        if program.end(pid) == "main":
            break
    log = box.activity_log()
    results.check("page-process-ended", "main" in program.owner, log[-600:])
    results.check("terminal-end-logged", "main-terminals-ended 1" in log, log[-600:])
    # The notice shows in the window's top for 8 s once the page is back:
    # pictures are taken until a while after the page opened the activity
    # again, then one once the notice has surely gone.
    shots, reopened = [], None
    until = time.monotonic() + 90
    while time.monotonic() < until and len(shots) < 20:
        if reopened is None and opened_count(box) == 2:
            reopened = time.monotonic()
        if reopened is not None:
            shots.append(screen.box.screenshot(f"gui-process-restart-1-back-{len(shots)}.png"))
            if time.monotonic() > reopened + 6:
                break
        else:
            gui.wait_until("the activity opened again", lambda: opened_count(box) == 2, 1)
    results.check("page-opens-activity-again", reopened is not None, box.activity_log()[-600:])
    gone = gui.wait_until("the terminal's program to end", lambda: not marked() or None, 30)
    results.check("terminal-program-gone", bool(gone), f"still running: {marked()}")
    if reopened is not None:
        gui.wait_until("the notice's time", lambda: time.monotonic() > reopened + 12 or None, 20)
    after = screen.shot("gui-process-restart-1-after.png")
    shares = [ended.difference(box, shot, after, ended.TOP) for shot in shots]
    results.check("page-shows-notice-for-a-moment", any(share > 0.001 for share in shares),
                  f"shares of the window's top that differ from the picture after: {shares}")
    results.check("program-survives-page-end", alive(), "the program ended")


def end_page_until_stopped(program, alive, results):
    """The page's process ends each time the page is back, until the view gives up."""
    box = program.box
    for _ in range(6):
        opened = opened_count(box)
        last = end_page(box, page_process(program.pid))
        if not last or not alive() or last.endswith(" stopped"):
            return last
        gui.wait_until("the page opened again", lambda: opened_count(box) > opened, 60)
    return None


def nothing_starts(program, alive, known, what, results):
    started = gui.wait_until(f"a web process after {what}", lambda: starts(program.pid, known), QUIET)
    results.check(f"nothing-starts-after-{what}", not started and alive(),
                  f"new web processes {started}; program {'running' if alive() else 'ended'}")


def gives_up(program, alive, screen, results):
    box = program.box
    stopped = end_page_until_stopped(program, alive, results)
    results.check("program-survives-page-ends", alive(), box.activity_log()[-600:])
    results.check("view-gives-up", bool(stopped) and stopped.endswith(" stopped"), box.activity_log()[-600:])
    if not alive() or not stopped:
        return
    # The notice loads in a process of its own; after it nothing starts.
    notice = gui.wait_until("the notice's process", lambda: page_process(program.pid), 30)
    why = screen.settled("gui-process-restart-2-stopped.png", 60)
    results.check("notice-shown", why is not None, "the screen never settled")
    known = set(below(program.pid))
    nothing_starts(program, alive, known, "the notice", results)

    # "Try again": the notice's only link, reached with the keyboard.
    opened = opened_count(box)
    known = set(below(program.pid))
    window_keys("Tab", "Return")
    again = gui.wait_until("the page opened again", lambda: opened_count(box) > opened, 60)
    started = starts(program.pid, known)
    results.check("try-again-loads-page-with-at-most-one-process", bool(again) and len(started) <= 1,
                  f"started {started}; {box.activity_log()[-400:]}")
    if not again:
        return
    # The page ends again within the minute: it gives up at once, with one
    # process for its notice; that one ending too starts nothing.
    known = set(below(program.pid))
    last = end_page(box, page_process(program.pid))
    notice = gui.wait_until("the notice's process", lambda: starts(program.pid, known), 30)
    results.check("gives-up-again-with-one-process", bool(last) and last.endswith(" stopped")
                  and len(notice or []) == 1, f"{last}; started {notice}")
    if not notice:
        return
    # Once the notice is drawn: a process ended before it has told WebKit
    # its id ends WebKit's launch of it, and the program with it.
    screen.settled("gui-process-restart-3-stopped-again.png", 60)
    known = set(below(program.pid))
    end_page(box, page_process(program.pid))
    nothing_starts(program, alive, known, "the notice's end", results)


def engine_sandbox_refused(args, results):
    """A computer whose bwrap cannot make a sandbox (one that refuses user
    namespaces): there every web process the engine starts through bwrap dies
    at birth, and the engine's launcher aborts the program. /usr/bin/bwrap
    fails that way in a mount namespace of the program's own; the window
    opens, its pages running without the engine's sandbox, and the program
    says why."""
    if os.geteuid() != 0:
        results.check("engine-sandbox-refused-skipped", True, "a mount namespace of its own needs root")
        return
    box = gui.Sandbox(args.output)
    try:
        refusing = box.root / "refusing-bwrap"
        refusing.write_text('#!/bin/sh\necho "bwrap: setting up uid map: Permission denied" >&2\nexit 1\n')
        refusing.chmod(0o755)
        said = box.output / "gui-process-restart-4-program.log"
        with box.log(said.name) as log:
            process = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 'mount --bind "$0" /usr/bin/bwrap && exec "$1"', str(refusing), args.program],
                env=box.environment(False), stdout=log, stderr=log)
        box.processes.append(process)
        shown = gui.wait_until("the class site", lambda: ended.site_loads(box) > 0 or process.poll() is not None, 120)
        text = said.read_text(errors="replace")
        results.check("window-opens-where-bwrap-is-refused", bool(shown) and process.poll() is None
                      and ended.site_loads(box) > 0, text[-600:] + box.activity_log()[-400:])
        results.check("says-pages-run-without-engine-sandbox", "without the web engine's sandbox" in text, text[-600:])
    finally:
        box.close()


def run(args, results):
    try:
        in_terminal(args, results)
    finally:
        results.run("engine-sandbox-refused", lambda: engine_sandbox_refused(args, results))


def in_terminal(args, results):
    box = gui.Sandbox(args.output)
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    try:
        process = start_program_in_terminal(args, box, results)
        if process is None:
            return

        def alive():
            return process.poll() is None

        screen = ended.Screen(box)
        program = ended.Program(box, process)
        results.check("web-processes-found", len(program.seen) >= 2, f"{program.seen}")
        results.run("terminals", lambda: terminals_end_with_page(program, alive, screen, results))
        results.run("gives-up", lambda: gives_up(program, alive, screen, results))
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "web-process-restart"))
