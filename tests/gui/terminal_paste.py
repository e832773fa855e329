#!/usr/bin/env python3
"""Window test of large pastes into the terminal, run under Xvfb and dbus-run-session:

  terminal_paste.py --program build/orvane --output test-output

WebKitWebDriver starts the program in automation mode; a second launch hands
it an activity's link and the page opens the terminal drawer. In the shell,
`cat` writes what it reads to a file. A paste is handed to the emulator as
the window hands it one (a paste event on its text field); keys and clicks
go to the window from outside (xdotool), so they wait in the window's own
queue as a student's do.

1. 3 MB (lines of Latin and Hangul): a Ctrl-D typed half a second after the
   paste ends `cat` after the whole paste (the file holds every byte, the
   shell then prints a marker); the tab buttons clicked while the paste
   goes are switched by the page meanwhile, each seen while the file was
   still short of the paste (polled, with a bound that holds on a loaded
   machine).
2. 5 MB: past the terminal's input bound, so refused at once and shown
   ("입력을 보내지 못했어요: terminal input is full"); nothing of it reaches
   `cat`, and the Ctrl-D typed after it ends `cat` with an empty file.

Every wait polls, bounded. Screenshots go to the output folder as
gui-terminal-paste-*.png.
"""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "paste-project"
ACTIVITY = "paste-activity"
REFUSAL = "입력을 보내지 못했어요: terminal input is full"
# A click is seen switched within this (generous: a loaded machine), while
# the paste still goes.
CLICK_SECONDS = 10

# The paste, made in the page: numbered lines of Latin and Hangul (three
# bytes a syllable, so pieces and reads cut characters), `bytes` in UTF-8.
MAKE_PASTE = """
const bytes = arguments[0];
let text = '';
const lines = [];
let size = 0;
for (let n = 0; size < bytes; n += 1) {
  let line = `${String(n).padStart(7, '0')} 터미널에 붙여 넣은 줄 abcdefghijklmnopqrstuvwxyz 가나다라마바사\\n`;
  const length = new TextEncoder().encode(line).length;
  if (size + length > bytes) line = 'x'.repeat(bytes - size - 1) + '\\n';
  lines.push(line);
  size += new TextEncoder().encode(line).length;
}
text = lines.join('');
const field = document.querySelector('.term-host:not([hidden]) textarea');
field.focus();
const data = new DataTransfer();
data.setData('text/plain', text);
field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
return new TextEncoder().encode(text).length;
"""

SCREEN = """
const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');
return rows ? [...rows.children].map((r) => r.textContent).join('\\n') : '';
"""

SHOWN_VIEW = """
const home = !document.getElementById('home-view').hidden;
const workspace = !document.getElementById('workspace-view').hidden;
return home && !workspace ? 'home' : workspace && !home ? 'workspace' : null;
"""


def page_state(session, source, *args):
    """A value the page computes, or None while the driver cannot ask it."""
    try:
        return session.script(source, *args, timeout=30)
    except (gui.WebDriverError, OSError):
        return None


def window_keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "100", *names], capture_output=True, timeout=30)


def window_type(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], capture_output=True, timeout=60)


def focus_window():
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                                 text=True, timeout=10).stdout.split():
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=10)


def screen_point(session, selector):
    """The screen point at the middle of the page's `selector`."""
    box = page_state(session, "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                              "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
    where = gui.window_geometry()
    if not box or not where:
        return None
    return int(where[0] + box[0]), int(where[1] + box[1])


def click_at(point):
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], capture_output=True,
                   timeout=30)


def size_of(path):
    try:
        return path.stat().st_size
    except FileNotFoundError:
        return 0


def open_terminal(args, box, session, results):
    """The activity opened by its link and its terminal's shell ready for
    keys; answers the activity's folder or None."""
    folder = box.workspace / PROJECT / ACTIVITY
    folder.mkdir(parents=True)
    (folder / "package.json").write_text('{"name": "paste-app", "private": true}')
    link = gui.load_site_module().open_link(box.server, server=box.server, project=PROJECT, name="붙여 넣기",
                                            activity=ACTIVITY, activityName="붙여 넣기", view="workspace")
    subprocess.run([args.program, link], env=box.environment(False), capture_output=True, timeout=60)
    opened = gui.wait_until("the activity's opening", lambda: f"workspace-open {ACTIVITY} " in box.activity_log(),
                            300)
    results.check("activity-opened-by-link", bool(opened), box.activity_log()[-400:])
    if not opened:
        return None
    gui.click_by_page(session, "#toggle-terminal")
    # The first shell may wait for the runtimes to be unpacked.
    ready = folder / "ready"
    for _ in range(20):
        prompt = gui.wait_until("the prompt", lambda: ACTIVITY in (page_state(session, SCREEN) or ""), 300)
        if not prompt:
            break
        focus_window()
        page_state(session, "document.querySelector('.term-host:not([hidden]) textarea').focus(); return true;")
        window_type("touch ready\n")
        if gui.wait_until("the shell's answer", ready.exists, 15):
            break
    results.check("terminal-takes-keys", ready.exists(), (page_state(session, SCREEN) or "")[-400:])
    return folder if ready.exists() else None


def start_cat(session, folder, name):
    """`cat > {name}.out`, then `echo $? > {name}.ended`, typed into the shell."""
    page_state(session, "document.querySelector('.term-host:not([hidden]) textarea').focus(); return true;")
    window_type(f"clear; cat > {name}.out; echo $? > {name}.ended\n")
    return gui.wait_until("cat", lambda: cat_in(folder), 30)


def cat_in(folder):
    """Whether a `cat` runs in `folder`."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "comm").read_text().strip() == "cat" and \
                    pathlib.Path(entry / "cwd").resolve() == folder.resolve():
                return True
        except OSError:
            continue
    return False


def click_tabs_while(session, still_going, results, name):
    """Clicks the home and the workspace tab in turn while `still_going()`;
    each click must be seen switched within CLICK_SECONDS while the paste
    still goes. Answers [(view, seconds, still going when seen)]."""
    seen = []
    for view in ("home", "workspace", "home", "workspace"):
        if not still_going():
            break
        point = screen_point(session, f'.tab[data-view="{view}"]')
        if not point:
            results.check(f"{name}-tab-found", False, view)
            return seen
        clicked = time.monotonic()
        click_at(point)
        switched = gui.wait_until(f"the {view} view", lambda: page_state(session, SHOWN_VIEW) == view, 120)
        seen.append((view, round(time.monotonic() - clicked, 2), still_going(), bool(switched)))
    return seen


def paste_3mb(box, session, folder, results):
    out, ended = folder / "three.out", folder / "three.ended"
    results.check("three-cat-started", bool(start_cat(session, folder, "three")))
    total = page_state(session, MAKE_PASTE, 3_000_000)
    time.sleep(0.5)  # the student's Ctrl-D, half a second after the paste
    window_keys("ctrl+d")
    results.check("three-paste-handed", total == 3_000_000, str(total))
    seen = click_tabs_while(session, lambda: not ended.exists() and size_of(out) < 3_000_000, results, "three")
    box.screenshot("gui-terminal-paste-3mb-during.png")
    # Back on the workspace, where the terminal is.
    gui.click_by_page(session, '.tab[data-view="workspace"]')
    done = gui.wait_until("cat's end", ended.exists, 600)
    results.check("three-ctrl-d-after-the-paste", bool(done) and size_of(out) == 3_000_000,
                  f"cat ended {bool(done)}, file {size_of(out)} of 3000000 bytes")
    lines = out.read_bytes().decode("utf-8", errors="replace").splitlines() if out.exists() else []
    whole = all(line.startswith(f"{n:07d} ") for n, line in enumerate(lines[:-1]))
    results.check("three-lines-whole-and-in-order", whole and "\ufffd" not in "".join(lines), f"{len(lines)} lines")
    results.check("three-clicks-switched-while-pasting",
                  len(seen) >= 1 and all(ok and took <= CLICK_SECONDS and going for _, took, going, ok in seen),
                  f"(view, seconds, paste still going, switched): {seen}")
    box.screenshot("gui-terminal-paste-3mb-after.png")


def paste_5mb(box, session, folder, results):
    out, ended = folder / "five.out", folder / "five.ended"
    results.check("five-cat-started", bool(start_cat(session, folder, "five")))
    total = page_state(session, MAKE_PASTE, 5_000_000)
    results.check("five-paste-handed", total == 5_000_000, str(total))
    shown = gui.wait_until("the refusal", lambda: REFUSAL in (page_state(session, SCREEN) or ""), 60)
    box.screenshot("gui-terminal-paste-5mb-refused.png")
    results.check("five-refusal-shown", bool(shown), (page_state(session, SCREEN) or "")[-600:])
    page_state(session, "document.querySelector('.term-host:not([hidden]) textarea').focus(); return true;")
    window_keys("ctrl+d")
    done = gui.wait_until("cat's end", ended.exists, 120)
    results.check("five-nothing-sent-and-ctrl-d-ends-cat", bool(done) and size_of(out) == 0,
                  f"cat ended {bool(done)}, file {size_of(out)} bytes")


def run(args, results):
    box = gui.Sandbox(args.output)
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-terminal-paste-webdriver.log")
        gui.wait_until("the shell's page script", lambda: page_state(
            session, "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        folder = open_terminal(args, box, session, results)
        if folder is None:
            return
        results.run("paste-3mb", lambda: paste_3mb(box, session, folder, results))
        results.run("paste-5mb", lambda: paste_5mb(box, session, folder, results))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "terminal-paste"))
