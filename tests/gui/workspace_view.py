#!/usr/bin/env python3
"""Window test of the workspace view with a real activity, run under Xvfb and dbus-run-session:

  workspace_view.py --program build/orvane --npm-cache DIR --output test-output

WebKitWebDriver starts the program in automation mode with ORVANE_SERVER on
the test class server; a second launch hands it an activity link, so the
page opens the activity with the real starter and starts its development
server (a real npm install from a copy of the starter tests' npm cache
given by --npm-cache, then Vite). Checks, in this order:

- files dragged from another program (tests/gui/drag_source.py, moved with
  xdotool: a real XDND drag) show the drop overlay; dropping two files and a
  folder links the files (chips under their link names, .orvane/links.json)
  and gives the folder's reason as a notice;
- the preview card shows the running development server (pill "Running",
  the address bar holds its address, the frame loads it);
- Terminal opens the drawer with the zsh prompt, and "Node version" prints
  Node.js 22's version.

Screenshots go to the output folder. Uses the window-test helpers of
run_gui_tests.py.
"""
import argparse
import base64
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "gui-project"
ACTIVITY = "gui-activity"
DROP_TEXT = "여기에 놓으면 AI에게 파일을 연결해요"
FOLDER_REASON = "폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)"


def page_state(session, source):
    """A value the page computes, or None while the driver cannot ask it."""
    try:
        return session.script(source)
    except (gui.WebDriverError, OSError):
        return None


def save_screenshot(session, box, name):
    # Two frames first, so the last changes are on screen.
    session.script("const done = arguments[0];"
                   "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", asynchronous=True)
    (box.output / name).write_bytes(base64.b64decode(session.call("GET", "/screenshot")))


def activity_caches(folder, box):
    """The caches of the activity in FOLDER: {data}/activity-caches/ and 16 hex
    digits of SipHash-1-3 with zero keys of its path, which is Python's hash()
    with PYTHONHASHSEED=0."""
    digest = subprocess.run(
        [sys.executable, "-c", 'import os, sys; print(format(hash(os.fsencode(sys.argv[1])) % 2**64, "016x"))',
         str(folder)], env={**os.environ, "PYTHONHASHSEED": "0"}, capture_output=True, text=True, check=True,
        timeout=30).stdout.strip()
    return box.data / "activity-caches" / digest


def open_activity(args, box, session, results):
    site = gui.load_site_module()
    link = site.open_link(box.server, server=box.server, project=PROJECT, name="창 테스트", activity=ACTIVITY,
                          activityName="미리보기와 터미널", view="workspace")
    second = subprocess.run([args.program, link], env=box.environment(False), capture_output=True, timeout=60)
    folder = box.workspace / PROJECT / ACTIVITY
    opened = gui.wait_until("the activity's opening", lambda: f"workspace-open {ACTIVITY} {folder}"
                            in box.activity_log(), 300)
    results.check("activity-opened-by-link", second.returncode == 0 and bool(opened),
                  f"exit status {second.returncode}; {box.activity_log()[-400:]}")
    return folder if opened else None


def drop_files(box, session, folder, results):
    """Two files and a folder dragged from another program onto the chat."""
    dropped = box.root / "dropped"
    dropped.mkdir()
    files = [dropped / "성적 정리.csv", dropped / "notes.txt"]
    for file in files:
        file.write_text("이름,점수\n가,1\n")
    inner = dropped / "자료"
    inner.mkdir()
    source = gui.start_drag_source(box, [*files, inner])
    if not source:
        results.check("drop-source", False, "the drag source did not start")
        return
    where = gui.wait_until("the program's window", gui.window_geometry, 20)
    visible = gui.wait_until("the drag source's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^orvane-drag-source$"], capture_output=True, text=True,
        timeout=10).stdout.strip(), 20)
    if not where or not visible:
        results.check("drop-source", False, f"window {where}, source {visible}")
        return
    x, y, width, height = where
    target = (x + width * 3 // 4, y + height // 2)  # over the chat card
    # Press on the source, then move in small steps: the drag starts after a
    # few pixels and each step is one motion event for the drop site.
    subprocess.run(["xdotool", "mousemove", "1185", "95"], timeout=10)
    pressed = gui.wait_until("the pointer over the source", lambda: subprocess.run(
        ["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True, timeout=10).stdout
        .startswith("X=1185\nY=95"), 10)
    subprocess.run(["xdotool", "mousedown", "1"], timeout=10)
    steps = 20
    overlay = None
    for i in range(1, steps + 1):
        subprocess.run(["xdotool", "mousemove", str(1185 + (target[0] - 1185) * i // steps),
                        str(95 + (target[1] - 95) * i // steps)], timeout=10)
    for wiggle in range(40):  # keep moving over the page until it shows the overlay
        subprocess.run(["xdotool", "mousemove", str(target[0] + wiggle % 2), str(target[1])], timeout=10)
        overlay = page_state(session, "const d = document.getElementById('chat-drop');"
                                      "return d.hidden ? null : [d.textContent, d.className];")
        if overlay:
            break
    results.check("drop-overlay-shown", bool(pressed) and overlay == [DROP_TEXT, "chat-drop"], json.dumps(overlay))
    if overlay:
        save_screenshot(session, box, "gui-workspace-drop-overlay.png")
        box.screenshot("gui-workspace-drop-overlay-screen.png")
    subprocess.run(["xdotool", "mouseup", "1"], timeout=10)

    names = [file.name for file in files]
    chips = gui.wait_until("the chips", lambda: (page_state(session, """
        return [...document.querySelectorAll('#chat-attachments .chip-name')].map((e) => e.textContent);""")
        or None) == names and names, 30)
    hidden = page_state(session, "return document.getElementById('chat-drop').hidden")
    results.check("drop-hides-overlay", hidden is True, str(hidden))
    results.check("dropped-files-become-chips", bool(chips), json.dumps(page_state(session, """
        return [...document.querySelectorAll('#chat-attachments .chip-name')].map((e) => e.textContent);"""),
        ensure_ascii=False))
    store = folder / ".orvane" / "links.json"
    stored = json.loads(store.read_text()) if store.exists() else None
    pairs = [(link.get("name"), link.get("path")) for link in (stored or {}).get("files", [])]
    results.check("links-json-holds-files", pairs == [(file.name, str(file)) for file in files],
                  json.dumps(stored, ensure_ascii=False))
    notice = f"연결하지 못한 파일이 있어요: 자료: {FOLDER_REASON}"
    shown = gui.wait_until("the folder's notice", lambda: notice in (page_state(
        session, "return document.getElementById('chat-log').innerText") or ""), 20)
    results.check("folder-gives-notice", bool(shown), (page_state(
        session, "return document.getElementById('chat-log').innerText") or "")[-300:])
    source.terminate()


def preview_runs(box, session, folder, results):
    address_file = folder / ".orvane" / "dev-url"
    # A real install from the copied cache, then Vite: minutes on a loaded machine.
    address = gui.wait_until("the development server", lambda: address_file.exists() and
                             address_file.read_text().strip(), 600)
    card = gui.wait_until("the running preview", lambda: (lambda c: c if c and c["pill"] == "Running" and
                                                          c["url"] == address and c["src"] == address else None)(
        page_state(session, """
            const frame = [...document.querySelectorAll('#preview-frames iframe')].find((f) => !f.hidden);
            return { pill: document.getElementById('preview-dev').hidden ? null
                       : document.getElementById('preview-dev-text').textContent,
                     pillClass: document.getElementById('preview-dev').className,
                     url: document.getElementById('preview-url').value,
                     src: frame ? frame.getAttribute('src') : null,
                     empty: document.getElementById('preview-empty').hidden ? null
                       : document.getElementById('preview-empty-title').textContent };""")), 120)
    last = page_state(session, "return [document.getElementById('preview-dev-text').textContent,"
                               " document.getElementById('preview-url').value]")
    results.check("preview-shows-dev-server", bool(address) and bool(card),
                  f"dev-url {address!r}; card {json.dumps(card or last, ensure_ascii=False)}")
    if card:
        results.check("preview-pill-ok", "ok" in card["pillClass"].split(), card["pillClass"])
        page = gui.wait_until("the app's report", lambda: f"preview-page {address}" in box.activity_log(), 60)
        results.check("preview-frame-reports-app", bool(page), f"preview-page {address}")
        drawn = app_drawn(session)
        results.check("preview-frame-draws-app", bool(drawn), json.dumps(drawn, ensure_ascii=False))
        save_screenshot(session, box, "gui-workspace-preview.png")


def app_drawn(session):
    """The start of the text the app drew in the shown preview frame, or None."""
    frame = session.call("POST", "/element", {"using": "css selector",
                                              "value": "#preview-frames iframe:not([hidden])"})
    session.call("POST", "/frame", {"id": frame})
    try:
        # Vite serves the app's modules one by one: a while on a loaded machine.
        return gui.wait_until("the app's first screen", lambda: page_state(session, """
            const root = document.getElementById('root');
            return root && root.childElementCount > 0 ? root.innerText.slice(0, 80) : null;"""), 120)
    finally:
        session.call("POST", "/frame/parent", {})


def terminal_runs(box, session, folder, results):
    rows = "const r = document.querySelector('#terminals .term-host:not([hidden]) .xterm-rows');" \
           "return r ? r.innerText.replace(/\\u00a0/g, ' ') : '';"
    session.click("#toggle-terminal")
    drawer = gui.wait_until("the drawer", lambda: page_state(
        session, "return !document.getElementById('terminal-drawer').hidden"), 20)
    prompt = gui.wait_until("the zsh prompt", lambda: any(
        line.strip().startswith(f"orvane {folder.name} ") and line.rstrip()[-1:] in ("%", "#")
        for line in (page_state(session, rows) or "").splitlines()), 120)
    results.check("terminal-shows-zsh-prompt", bool(drawer) and bool(prompt),
                  (page_state(session, rows) or "").strip()[-300:])
    session.click('#terminal-drawer [data-cmd="node -v && npm -v"]')
    version = gui.wait_until("Node.js's version", lambda: [
        line for line in (page_state(session, rows) or "").splitlines() if line.strip().startswith("v22.")], 60)
    results.check("node-version-quick-command", bool(version), (page_state(session, rows) or "").strip()[-300:])
    save_screenshot(session, box, "gui-workspace-terminal.png")


def run(args, results):
    box = gui.Sandbox(args.output)
    # The student's own project: no team, so dropped files are linked here
    # and their notices show in the student's own chat.
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    session = None
    try:
        cache = pathlib.Path(args.npm_cache)
        if not cache.is_dir():
            results.check("npm-cache", False, f"no npm cache at {cache} (the starter tests' set-up makes it)")
            return
        # The activity's install runs with its own npm cache, in either form.
        shutil.copytree(cache, activity_caches(box.workspace.resolve() / PROJECT / ACTIVITY, box) / "npm-cache",
                        symlinks=True)
        session = gui.driver_session(box, args.program, "gui-workspace-webdriver.log")
        gui.wait_until("the shell's page script", lambda: session.script(
            "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        # The first opening may unpack the runtimes.
        session.call("POST", "/timeouts", {"script": 120000})
        folder = open_activity(args, box, session, results)
        if not folder:
            return
        results.run("drop", lambda: drop_files(box, session, folder, results))
        results.run("preview", lambda: preview_runs(box, session, folder, results))
        results.run("terminal", lambda: terminal_runs(box, session, folder, results))
        box.screenshot("gui-workspace-window.png")
    finally:
        gui.end_session(session)
        box.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--npm-cache", required=True)
    known, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0], *rest]
    return gui.script_main(lambda args, results: run(argparse.Namespace(**vars(args), **vars(known)), results),
                           "workspace-view")


if __name__ == "__main__":
    sys.exit(main())
