#!/usr/bin/env python3
"""Window test of the home view and its links, run under Xvfb and dbus-run-session:

  home_links.py --program build/orvane --output test-output

WebKitWebDriver starts the program in automation mode with ORVANE_SERVER on
the test class server. Checks: the view `web` shows the class site; a click
on a project page's `orvane://open?…view=workspace` link hides `web` and
sends "project-opened" with the opened project; `workspace_open` through the
bridge writes the starter with its `.venv`, and a second call leaves the
student's files alone. Uses the window-test helpers of run_gui_tests.py.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "demo-project"


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-home-webdriver.log")
        main = session.call("GET", "/window")
        gui.wait_until("the shell's page script", lambda: session.script(
            "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        session.script("""
            window.__homeEvents = [];
            const keep = ({ event, payload }) => window.__homeEvents.push({ event, payload });
            return Promise.all(['project-opened', 'link-rejected'].map((name) => window.__ORVANE_SHELL__.listen(name, keep)))
              .then(() => true);""")

        web = gui.wait_until("the view `web`", lambda: [
            handle for handle in session.call("GET", "/window/handles") if handle != main], 30)
        if not web:
            results.check("web-handle", False, "no second handle")
            return
        session.switch(web[0])
        shown = gui.wait_until("the class site", lambda: session.call("GET", "/url").startswith(
            box.server + "/desktop/explorer") and session.script(
            "return document.getElementById('session') !== null"), 30)
        results.check("web-shows-class-site", bool(shown), session.call("GET", "/url"))
        results.check("web-visible-at-start", session.script("return document.visibilityState") == "visible",
                      session.script("return document.visibilityState"))

        session.go(f"{box.server}/desktop/explorer/project/{PROJECT}")
        gui.click_by_page(session, "#open-workspace")
        hidden = gui.wait_until("the view to be hidden",
                                lambda: session.script("return document.visibilityState") == "hidden", 20)
        results.check("workspace-link-hides-web", bool(hidden), session.script("return document.visibilityState"))
        log = box.activity_log()
        results.check("link-logged-without-navigation",
                      f"navigated {box.server}/desktop/explorer/project/{PROJECT} view=workspace activity=" in log,
                      log[-600:])

        session.switch(main)
        opened = gui.wait_until("project-opened", lambda: [
            event["payload"] for event in session.script("return window.__homeEvents")
            if event["event"] == "project-opened"], 20)
        payload = opened[0] if opened else None
        # WebDriver hands objects back without their key order, so only the
        # key set is checked here; the order is the unit tests' concern.
        results.check("project-opened-sent", bool(payload) and sorted(payload.keys()) ==
                      sorted(["id", "name", "server", "activity", "view"]) and payload["id"] == PROJECT and
                      payload["server"] == box.server and payload["view"] == "workspace" and
                      payload["activity"] is not None, json.dumps(payload, ensure_ascii=False))
        current = gui.invoke(session, "current_project", {})
        results.check("current-project", current.get("ok") == payload, json.dumps(current, ensure_ascii=False))

        if not payload:
            return
        activity = payload["activity"]["id"]
        folder = box.workspace / PROJECT / activity
        # The first open unpacks the runtimes and makes the venv: minutes on a
        # slow disk.
        first = gui.invoke(session, "workspace_open", {}, seconds=400)
        answer = first.get("ok") or {}
        results.check("workspace-open-answers", answer.get("dir") == str(folder) and answer.get("key") == activity
                      and answer.get("projectId") == PROJECT, json.dumps(first, ensure_ascii=False)[:600])
        results.check("starter-written", (folder / "orvane" / "vite-plugin.ts").exists() and
                      (folder / "package.json").exists(), str(folder))
        results.check("venv-made", (folder / ".venv" / "bin" / "python").exists(), str(folder / ".venv"))

        app = folder / "src" / "App.tsx"
        app.write_text("// the student's own work\n")
        second = gui.invoke(session, "workspace_open", {})
        results.check("second-open-keeps-work", "ok" in second and
                      app.read_text() == "// the student's own work\n", json.dumps(second, ensure_ascii=False)[:300])
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "home-links"))
