#!/usr/bin/env python3
"""Window test of the page in the real program, under Xvfb and dbus-run-session:

  page_window.py --program build/orvane --output test-output

Driven by WebKitWebDriver with the program in automation mode: the embedded
page loads with its script, style sheet, fonts and icons; the workspace tab
shows the workspace view and the home tab the home view again; submitting
the page's forms leaves the page where it is; on a desktop set to prefer
dark, the page is still told it is light.
Screenshots of the home and workspace views go to the output folder.
Uses the window-test helpers of run_gui_tests.py.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PAGE_FACTS = """
const done = arguments[arguments.length - 1];
(async () => {
  const d2 = await document.fonts.load('13px D2Coding');
  const math = await document.fonts.load('16px KaTeX_Main');
  const sheet = document.querySelector('link[rel=stylesheet]');
  const script = document.querySelector('script[type=module]');
  return {
    protocol: location.protocol,
    version: document.getElementById('version').textContent,
    script: script && new URL(script.src).pathname,
    sheet: sheet && new URL(sheet.href).pathname,
    sheetApplied: getComputedStyle(document.querySelector('header.bar')).display,
    bar: document.querySelector('header.bar').getBoundingClientRect().height,
    icons: document.querySelectorAll('svg.icon').length,
    logo: document.querySelector('.bar-logo').naturalWidth,
    d2: d2.length,
    math: math.length,
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
  };
})().then(done, (e) => done({ error: String(e) }));"""

SUBMIT_FORMS = """window.__stillHere = true;
document.getElementById('chat-input').value = '안녕하세요';
document.getElementById('chat-form').requestSubmit();
document.getElementById('preview-url').value = 'localhost:3000';
document.getElementById('preview-form').requestSubmit();
return true;"""

# A navigation queued by the submits goes out before this request for the
# page's own file; once that is answered, a navigation would have been seen.
STILL_HERE = """const done = arguments[arguments.length - 1];
fetch('/index.html')
  .then(() => done({ here: window.__stillHere === true, text: document.getElementById('chat-input').value }))
  .catch((e) => done({ error: String(e) }));"""


def _page_loads(session, box, results):
    loaded = gui.wait_until("the page script", lambda: session.script(
        "return document.getElementById('version').textContent.startsWith('Orvane desktop v')"), 30)
    results.check("page-script-ran", bool(loaded))
    facts = session.script(PAGE_FACTS, asynchronous=True)
    results.check("page-facts-read", "error" not in facts, facts.get("error", ""))
    if "error" in facts:
        return
    results.check("page-not-over-http", not facts["protocol"].startswith("http"), f"served over {facts['protocol']}")
    results.check("page-version", bool(re.fullmatch(r"Orvane desktop v\d+\.\d+\.\d+", facts["version"])),
                  facts["version"])
    results.check("page-script-asset", bool(re.fullmatch(r"/assets/index-[\w-]+\.js", facts["script"] or "")),
                  str(facts["script"]))
    results.check("page-sheet-asset", bool(re.fullmatch(r"/assets/index-[\w-]+\.css", facts["sheet"] or "")),
                  str(facts["sheet"]))
    results.check("page-sheet-applied", facts["sheetApplied"] == "flex", facts["sheetApplied"])
    results.check("page-bar-height", facts["bar"] == 44, str(facts["bar"]))
    results.check("page-icons", facts["icons"] > 10, f"{facts['icons']} icons")
    results.check("page-logo", facts["logo"] == 192, str(facts["logo"]))
    results.check("page-font-d2coding", facts["d2"] == 1, "D2Coding loaded")
    results.check("page-font-katex", facts["math"] == 1, "KaTeX_Main loaded")
    results.check("page-light-on-dark-desktop", facts["dark"] is False, f"prefers dark: {facts['dark']}")
    session.page_screenshot(box.output / "page-window-home.png")


def _workspace_tab(session, box, results):
    session.click('.tab[data-view="workspace"]')
    shown = gui.wait_until("the workspace view", lambda: session.script(
        "return !document.getElementById('workspace-view').hidden"
        " && document.getElementById('home-view').hidden"), 30)
    results.check("workspace-view-shown", bool(shown))
    title = session.script("return document.getElementById('workspace-empty-title').textContent")
    results.check("workspace-empty-title", title == "열린 작업 공간이 없어요", repr(title))
    shot = session.page_screenshot(box.output / "page-window-workspace.png")
    results.check("workspace-screenshot", shot.stat().st_size > 0, str(shot))


def _home_tab(session, results):
    """Back to the home tab: the page asks for the home view to be shown
    again, under the stall watch like every step."""
    session.click('.tab[data-view="home"]')
    shown = gui.wait_until("the home view", lambda: session.script(
        "return !document.getElementById('home-view').hidden"
        " && document.getElementById('workspace-view').hidden"
        " && document.querySelector('.tab[data-view=\"home\"]').classList.contains('active')"), 30)
    results.check("home-view-shown-again", bool(shown))


def _forms_stay(session, results):
    session.script(SUBMIT_FORMS)
    same = session.script(STILL_HERE, asynchronous=True)
    results.check("forms-leave-page-in-place", same == {"here": True, "text": "안녕하세요"}, repr(same))


def _prefer_dark(box):
    """The desktop asks applications for their dark look; the window keeps
    its light one all the same."""
    settings = pathlib.Path(box.environment(True)["XDG_CONFIG_HOME"]) / "gtk-3.0" / "settings.ini"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=true\n")


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        _prefer_dark(box)
        session = gui.driver_session(box, args.program, "page-window-driver.log")
        results.run("page-loads", lambda: _page_loads(session, box, results))
        results.run("workspace-tab", lambda: _workspace_tab(session, box, results))
        results.run("home-tab", lambda: _home_tab(session, results))
        results.run("forms-stay", lambda: _forms_stay(session, results))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "page-window"))
