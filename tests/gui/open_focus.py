#!/usr/bin/env python3
"""Window test of the keyboard after an activity opens from the class site,
run under Xvfb and dbus-run-session:

  open_focus.py --program build/orvane --output test-output

A real click (xdotool) in the class-site view gives it the keyboard; its
project page's workspace link then hides it and the page opens the activity
and puts the cursor in the chat box. Keys typed at once (xdotool, real key
events to the window) must reach the chat box: hiding a view hands the
keyboard to the main view. Uses the window-test helpers of run_gui_tests.py.
"""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "focus-project"
TYPED = "hello"


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-open-focus-webdriver.log")
        main = gui.class_site_view(session, box, results)
        if not main:
            return
        session.go(f"{box.server}/desktop/explorer/project/{PROJECT}")
        gui.wait_until("the project page", lambda: session.script(
            "return document.getElementById('open-workspace') !== null"), 30)

        # A real click in the class-site view gives it GTK's keyboard focus,
        # as a student's click on the site does.
        geometry = gui.wait_until("the window", gui.window_geometry, 30)
        if not geometry:
            results.check("window-found", False, "no window named Orvane")
            return
        x, y, width, height = geometry
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height - 40), "click", "1"], timeout=10)
        focused_web = gui.wait_until("the class site to have the keyboard",
                                     lambda: session.script("return document.hasFocus()"), 20)
        results.check("click-focuses-web", bool(focused_web), "the class-site page never had the focus")

        gui.click_by_page(session, "#open-workspace")
        session.switch(main)
        ready = gui.wait_until("the chat box to hold the cursor", lambda: session.script(
            "const box = document.getElementById('chat-input');"
            "return !document.getElementById('workspace-view').hidden && document.activeElement === box;"), 300)
        results.check("chat-box-has-cursor", bool(ready), "the open sequence did not focus the chat box")

        subprocess.run(["xdotool", "type", "--delay", "60", TYPED], timeout=30)
        typed = gui.wait_until("the typed text in the chat box", lambda: session.script(
            "return document.getElementById('chat-input').value") == TYPED, 20)
        value = session.script("return document.getElementById('chat-input').value")
        results.check("keys-reach-chat-box", bool(typed), f"chat box holds {value!r}")
        box.screenshot("gui-open-focus.png")
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "open-focus"))
