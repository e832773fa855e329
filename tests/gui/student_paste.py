#!/usr/bin/env python3
"""Window test of pastes as a student makes them, run under Xvfb and dbus-run-session:

  student_paste.py --program build/orvane --output test-output

The page's layout is measured first in a WebDriver session (where each
control lies on the screen, the tabs' colours shown and not). Then the
program is started again as a student starts it: by an activity's link,
without automation. From there on nothing looks into the page: the text is
put on the X clipboard (xclip), keys and clicks go to the window (xdotool),
and what the window draws is read off the screen (pixel_watch.py); what
reaches the shell is read from the files its commands write.

1. The terminal, 3 MB (lines of Latin and Hangul) into `cat > file` with
   Ctrl+Shift+V and a Ctrl-D half a second after: the file holds the paste
   whole (sha256 equal) and `cat` ends; the tabs clicked while the terminal
   draws the paste's echo are switched and drawn.
2. The terminal, 5 MB: refused, the refusal (in the terminal, and in the
   top bar) drawn no later than the tab clicked half a second after the
   paste; nothing of it reaches `cat`, and Ctrl-D then ends `cat` with an
   empty file.
3. The chat input, 3 MB with Ctrl+V: the tabs clicked meanwhile are switched
   and drawn, and the box shows text.

Click-to-drawn times are printed in each check's detail (bench/
paste_window_bench.py prints them as figures); no time is asserted beyond
generous bounds. Every wait polls, bounded. Screenshots go to the output
folder as gui-student-paste-*.png.
"""
import hashlib
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402
import terminal_paste  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = "student-paste-project"
ACTIVITY = "student-paste-activity"
# Generous bounds for a loaded machine: what is waited for at most, never
# what is expected.
DRAWN_SECONDS = 60
CAT_SECONDS = 600
# The terminal theme's red, in which the refusal is written, the top bar's
# red of an error notice, and how many pixels of it (one in four looked at)
# show a line of it.
REFUSAL_RED = (185, 28, 28)
NOTICE_RED = (220, 38, 38)
REFUSAL_PIXELS = 12
# When the student clicks a tab after the paste's keys, in seconds.
CLICK_AFTER = 0.5

RECTS = """
const rect = (selector) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
};
return {
  home: rect('.tab[data-view="home"]'),
  workspace: rect('.tab[data-view="workspace"]'),
  toggle: rect('#toggle-terminal'),
  terminal: rect('.term-host:not([hidden]) .xterm-screen'),
  chat: rect('#chat-input'),
  bar: rect('header.bar'),
  drawer: rect('#terminal-drawer'),
};
"""


def paste_text(size):
    """Numbered lines of Latin and Hangul, `size` bytes in UTF-8."""
    lines = []
    total = 0
    n = 0
    while total < size:
        line = f"{n:07d} 터미널에 붙여 넣은 줄 abcdefghijklmnopqrstuvwxyz 가나다라마바사\n"
        length = len(line.encode())
        if total + length > size:
            line = "x" * (size - total - 1) + "\n"
            length = size - total
        lines.append(line)
        total += length
        n += 1
    return "".join(lines).encode()


class Watcher:
    """pixel_watch.py, answering one line per command."""

    def __init__(self, box):
        self.process = subprocess.Popen(["/usr/bin/python3", str(HERE / "pixel_watch.py")], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        box.processes.append(self.process)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("pixel_watch.py did not start")

    def ask(self, *words):
        self.process.stdin.write(" ".join(str(word) for word in words) + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def mean(self, rect):
        answer = self.ask("mean", *rect).split()
        return [float(value) for value in answer] if len(answer) == 3 else None

    def click_watch(self, point, seconds, *specs, delay=0, any_of=()):
        """Seconds from now until each spec first held, or -1, with a click
        at `point` (None: no click) `delay` seconds from now; of the specs
        numbered `any_of`, one holding is enough."""
        x, y = point if point else (-1, -1)
        marked = [f"any-{spec}" if n in any_of else spec for n, spec in enumerate(specs)]
        answer = self.ask("click-watch", x, y, delay, seconds, *marked).split()
        return [float(value) for value in answer] if len(answer) == len(specs) else [-1.0] * len(specs)


class Layout:
    """Where the page's controls are on the screen, and the tabs' colours."""

    def __init__(self, rects, colours):
        self.rects = rects  # name: [left, top, width, height] in the page
        self.colours = colours  # "home-on", "home-off", "workspace-on", "workspace-off": [r, g, b]
        self.origin = (0, 0)

    def rect(self, name):
        left, top, width, height = self.rects[name]
        return [self.origin[0] + left, self.origin[1] + top, width, height]

    def middle(self, name):
        x, y, width, height = self.rect(name)
        return x + width // 2, y + height // 2

    def inner(self, name):
        """The rectangle without a border of 3 pixels (the tab's focus ring)."""
        x, y, width, height = self.rect(name)
        return [x + 3, y + 3, max(1, width - 6), max(1, height - 6)]

    def shown(self, view):
        """The spec that holds once the tab of `view` is drawn as the one
        shown: the other tab drawn as not shown (the pointer, on the clicked
        tab, lights that one up)."""
        other = "home" if view == "workspace" else "workspace"
        on, off = self.colours[f"{other}-on"], self.colours[f"{other}-off"]
        return "near:" + ",".join(str(int(value)) for value in [*self.inner(other), *off, *on])

    def drawn_over(self, name, blank):
        """The spec that holds once the rectangle `name`, `blank` (its mean
        colour) before, is drawn over: its mean some shades darker."""
        darker = [max(0, value - 8) for value in blank]
        return "near:" + ",".join(str(int(value)) for value in [*self.rect(name), *darker, *blank])

    def refusal(self):
        """The specs of the refusal drawn: in the terminal, in the top bar."""
        return ["count:" + ",".join(str(value) for value in [*self.rect(name), *red, 40, REFUSAL_PIXELS])
                for name, red in (("terminal", REFUSAL_RED), ("bar", NOTICE_RED))]


def measure(args, box, results, watcher):
    """The layout, from a WebDriver session that opens the activity and its
    terminal; the session and its program end here."""
    session = gui.driver_session(box, args.program, "gui-student-paste-webdriver.log")
    try:
        gui.wait_until("the shell's page script", lambda: terminal_paste.page_state(
            session, "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        link = open_link(box)
        subprocess.run([args.program, link], env=box.environment(False), capture_output=True, timeout=60)
        opened = gui.wait_until("the activity's opening", lambda: opened_count(box) >= 1, 300)
        results.check("layout-activity-opened", bool(opened), box.activity_log()[-400:])
        if not opened:
            return None
        gui.click_by_page(session, "#toggle-terminal")
        prompt = gui.wait_until("the prompt", lambda: ACTIVITY in (terminal_paste.page_state(
            session, terminal_paste.SCREEN) or ""), 300)
        results.check("layout-terminal-prompt", bool(prompt))
        rects = terminal_paste.page_state(session, RECTS)
        where = gui.window_geometry()
        if not rects or not where:
            results.check("layout-measured", False, f"{rects} {where}")
            return None
        layout = Layout(rects, {})
        layout.origin = where[:2]
        # The drawer's place open and closed, to open it again as a student
        # would when a click went before the page took it.
        time.sleep(0.5)
        layout.colours["drawer-on"] = watcher.mean(layout.rect("drawer"))
        for shown in ("off", "on"):
            gui.click_by_page(session, "#toggle-terminal")
            gui.wait_until("the drawer", lambda: terminal_paste.page_state(
                session, "return document.getElementById('terminal-drawer').hidden") == (shown == "off"), 30)
            time.sleep(0.5)
            if shown == "off":
                layout.colours["drawer-off"] = watcher.mean(layout.rect("drawer"))
        for shown in ("workspace", "home"):
            gui.click_by_page(session, f'.tab[data-view="{shown}"]')
            gui.wait_until(f"the {shown} view", lambda: terminal_paste.page_state(
                session, terminal_paste.SHOWN_VIEW) == shown, 30)
            time.sleep(0.5)  # the frame that shows it reaches the screen
            other = "home" if shown == "workspace" else "workspace"
            layout.colours[f"{shown}-on"] = watcher.mean(layout.inner(shown))
            layout.colours[f"{other}-off"] = watcher.mean(layout.inner(other))
        told = all(layout.colours.get(key) for key in ("home-on", "home-off", "workspace-on", "workspace-off",
                                                        "drawer-on", "drawer-off"))
        apart = told and sum(abs(a - b) for a, b in zip(layout.colours["home-on"], layout.colours["home-off"])) > 6
        results.check("layout-measured", told and apart, f"{rects} colours {layout.colours}")
        return layout if told and apart else None
    finally:
        gui.end_session(session)


def open_link(box):
    return gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="붙여 넣기",
                                            activity=ACTIVITY, activityName="붙여 넣기", view="workspace")


def opened_count(box):
    return box.activity_log().count(f"workspace-open {ACTIVITY} ")


def start_as_student(args, box, results, layout, watcher):
    """The program started by the activity's link without automation, its
    terminal open and its shell taking keys; answers the activity's folder
    or None."""
    log = box.log("gui-student-paste-program.log")
    # As on a laptop without a GPU: Mesa's software renderer, and the views
    # drawn without compositing (the program's choice outside automation).
    environment = {**box.environment(False), "LIBGL_ALWAYS_SOFTWARE": "1"}
    program = subprocess.Popen([args.program, open_link(box)], env=environment, stdout=log, stderr=log)
    box.processes.append(program)
    opened = gui.wait_until("the activity's opening", lambda: opened_count(box) >= 2, 300)
    where = gui.wait_until("the window", gui.window_geometry, 60)
    results.check("student-activity-opened-by-link", bool(opened) and bool(where), box.activity_log()[-400:])
    if not opened or not where:
        return None
    layout.origin = where[:2]
    drawn = watcher.click_watch(None, DRAWN_SECONDS, layout.shown("workspace"))
    results.check("student-workspace-drawn", drawn[0] >= 0, f"{drawn}")
    terminal_paste.focus_window()
    folder = box.workspace / PROJECT / ACTIVITY
    ready = folder / "ready"
    drawer = "near:" + ",".join(str(int(value)) for value in [*layout.rect("drawer"), *layout.colours["drawer-on"],
                                                              *layout.colours["drawer-off"]])
    for _ in range(20):
        if watcher.click_watch(None, 0.1, drawer)[0] < 0:
            watcher.click_watch(layout.middle("toggle"), 15, drawer)
        terminal_paste.click_at(layout.middle("terminal"))
        terminal_paste.window_type("touch ready\n")
        if gui.wait_until("the shell's answer", ready.exists, 15):
            break
    results.check("student-terminal-takes-keys", ready.exists())
    return folder if ready.exists() else None


class Clipboard:
    """`data` offered on the X clipboard by xclip until closed."""

    def __init__(self, box, data, name):
        self.file = box.root / name
        self.file.write_bytes(data)
        self.process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", str(self.file)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        box.processes.append(self.process)
        self.offered = bool(gui.wait_until("the clipboard", lambda: b"UTF8_STRING" in subprocess.run(
            ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], capture_output=True, timeout=10).stdout, 30))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def pasted(box, results, name, data, keys, during):
    """`data` put on the clipboard and pasted with `keys`; answers what
    `during()` answers, a screenshot taken after it."""
    clipboard = Clipboard(box, data, f"{name}.txt")
    try:
        results.check(f"{name}-on-the-clipboard", clipboard.offered)
        terminal_paste.window_keys(keys)
        answer = during()
        box.screenshot(f"gui-student-paste-{name}.png")
        return answer
    finally:
        clipboard.close()


def start_cat(layout, folder, name):
    terminal_paste.click_at(layout.middle("terminal"))
    terminal_paste.window_type(f"clear; cat > {name}.out; echo $? > {name}.ended\n")
    return gui.wait_until("cat", lambda: terminal_paste.cat_in(folder), 30)


def click_tabs(layout, watcher, still_going):
    """The home tab clicked, then the workspace tab: [(view, seconds to drawn
    or -1, the paste still going when clicked)]."""
    seen = []
    for view in ("home", "workspace"):
        going = still_going()
        drawn = watcher.click_watch(layout.middle(view), DRAWN_SECONDS, layout.shown(view))[0]
        seen.append((view, drawn, going))
    return seen


def terminal_3mb(box, layout, watcher, folder, results, timings):
    out, ended = folder / "three.out", folder / "three.ended"
    results.check("three-cat-started", bool(start_cat(layout, folder, "three")))
    data = paste_text(3_000_000)
    blank = watcher.mean(layout.rect("terminal"))

    def during():
        time.sleep(CLICK_AFTER)  # the student's Ctrl-D, half a second after the paste
        terminal_paste.window_keys("ctrl+d")
        # The tabs are clicked once the terminal draws the paste's echo: the
        # window hands a key and a click to the page in queues of their own,
        # so a click made while the page still reads the clipboard (seconds,
        # on a loaded machine) can reach it before the key, and take the
        # key's focus.
        echoed = watcher.click_watch(None, DRAWN_SECONDS, layout.drawn_over("terminal", blank))[0]
        results.check("three-echo-drawn", echoed >= 0, f"{echoed} s after the Ctrl-D")
        return click_tabs(layout, watcher, lambda: not ended.exists())

    seen = pasted(box, results, "three", data, "ctrl+shift+v", during)
    timings["terminal 3 MB"] = [drawn for _, drawn, _ in seen]
    results.check("three-clicks-switched-and-drawn", all(drawn >= 0 for _, drawn, _ in seen),
                  f"(view, seconds from click to drawn, cat still running): {seen}")
    done = gui.wait_until("cat's end", ended.exists, CAT_SECONDS)
    got = out.read_bytes() if out.exists() else b""
    results.check("three-whole-then-ctrl-d", bool(done) and hashlib.sha256(got).digest() == hashlib.sha256(
        data).digest(), f"cat ended {bool(done)}, file {len(got)} of {len(data)} bytes")
    box.screenshot("gui-student-paste-three-after.png")


def terminal_5mb(box, layout, watcher, folder, results, timings):
    out, ended = folder / "five.out", folder / "five.ended"
    results.check("five-cat-started", bool(start_cat(layout, folder, "five")))
    # The home tab clicked half a second after the paste; all seen from the paste on.
    tab, in_terminal, in_bar = pasted(box, results, "five", paste_text(5_000_000), "ctrl+shift+v",
                                      lambda: watcher.click_watch(layout.middle("home"), DRAWN_SECONDS,
                                                                  layout.shown("home"), *layout.refusal(),
                                                                  delay=CLICK_AFTER, any_of=(1, 2)))
    refusal = min([seen for seen in (in_terminal, in_bar) if seen >= 0], default=-1)
    timings["terminal 5 MB"] = [round(tab - CLICK_AFTER, 3) if tab >= 0 else -1]
    results.check("five-refusal-drawn-before-the-click", refusal >= 0 and tab >= 0 and refusal <= tab,
                  f"seconds from the paste: refusal drawn {refusal}, home tab (clicked at {CLICK_AFTER}) drawn {tab}")
    watcher.click_watch(layout.middle("workspace"), DRAWN_SECONDS, layout.shown("workspace"))
    terminal_paste.click_at(layout.middle("terminal"))
    terminal_paste.window_keys("ctrl+d")
    done = gui.wait_until("cat's end", ended.exists, 120)
    size = out.stat().st_size if out.exists() else -1
    results.check("five-nothing-sent-and-ctrl-d-ends-cat", bool(done) and size == 0,
                  f"cat ended {bool(done)}, file {size} bytes")


def chat_3mb(box, layout, watcher, results, timings):
    terminal_paste.click_at(layout.middle("chat"))
    before = watcher.mean(layout.rect("chat"))

    def during():
        time.sleep(CLICK_AFTER)
        return click_tabs(layout, watcher, lambda: True)

    seen = pasted(box, results, "chat", paste_text(3_000_000), "ctrl+v", during)
    timings["chat input 3 MB"] = [drawn for _, drawn, _ in seen]
    results.check("chat-clicks-switched-and-drawn", all(drawn >= 0 for _, drawn, _ in seen),
                  f"(view, seconds from click to drawn): {[(view, drawn) for view, drawn, _ in seen]}")
    shows = gui.wait_until("the pasted text in the box", lambda: watcher.mean(layout.rect("chat")) != before, 60)
    results.check("chat-box-shows-the-paste", bool(shows), f"mean colour before {before}")


def run_cases(args, results, timings):
    """Every case; `timings` gets the click-to-drawn seconds of each."""
    box = gui.Sandbox(args.output, max_seconds=1500)
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    folder = box.workspace / PROJECT / ACTIVITY
    folder.mkdir(parents=True)
    (folder / "package.json").write_text('{"name": "paste-app", "private": true}')
    try:
        watcher = Watcher(box)
        layout = measure(args, box, results, watcher)
        if layout is None:
            return
        gui.wait_until("the first program's end", lambda: not gui.window_geometry(), 60)
        if start_as_student(args, box, results, layout, watcher) is None:
            return
        results.run("terminal-3mb", lambda: terminal_3mb(box, layout, watcher, folder, results, timings))
        results.run("terminal-5mb", lambda: terminal_5mb(box, layout, watcher, folder, results, timings))
        results.run("chat-3mb", lambda: chat_3mb(box, layout, watcher, results, timings))
    finally:
        box.close()


def run(args, results):
    run_cases(args, results, {})


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "student-paste"))
