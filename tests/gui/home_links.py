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
import argparse
import json
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "demo-project"


def invoke(session, command, arguments):
    return session.script(
        "const [name, args, done] = arguments;"
        "window.__ORVANE_SHELL__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ error: e }));",
        command, arguments, asynchronous=True)


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        port = gui.free_port()
        driver_log = open(box.output / "gui-home-webdriver.log", "wb")
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=box.environment(True),
                                  stdout=driver_log, stderr=driver_log)
        box.processes.append(driver)
        session = gui.Session(port)
        if not gui.wait_until("the driver", lambda: gui._answers(session.base + "/status"), 30):
            raise RuntimeError("WebKitWebDriver did not start")
        created = session.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(pathlib.Path(args.program).resolve()), "args": []}}}},
            timeout=120)
        session.id = created["sessionId"]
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
        session.click("#open-workspace")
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
        current = invoke(session, "current_project", {})
        results.check("current-project", current.get("ok") == payload, json.dumps(current, ensure_ascii=False))

        if not payload:
            return
        activity = payload["activity"]["id"]
        folder = box.workspace / PROJECT / activity
        # The first open may unpack the runtimes.
        session.call("POST", "/timeouts", {"script": 400000})
        first = invoke(session, "workspace_open", {})
        answer = first.get("ok") or {}
        results.check("workspace-open-answers", answer.get("dir") == str(folder) and answer.get("key") == activity
                      and answer.get("projectId") == PROJECT, json.dumps(first, ensure_ascii=False)[:600])
        results.check("starter-written", (folder / "orvane" / "vite-plugin.ts").exists() and
                      (folder / "package.json").exists(), str(folder))
        results.check("venv-made", (folder / ".venv" / "bin" / "python").exists(), str(folder / ".venv"))

        app = folder / "src" / "App.tsx"
        app.write_text("// the student's own work\n")
        second = invoke(session, "workspace_open", {})
        results.check("second-open-keeps-work", "ok" in second and
                      app.read_text() == "// the student's own work\n", json.dumps(second, ensure_ascii=False)[:300])
    finally:
        if session and session.id:
            try:
                session.call("DELETE", "", timeout=20)
            except Exception:
                pass
        box.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", default=str(gui.ROOT / "test-output"))
    args = parser.parse_args()
    results = gui.Results()
    try:
        run(args, results)
    except Exception as error:
        results.check("home-links-run", False, f"{type(error).__name__}: {error}")
    print(f"{results.passed} passed, {results.failed} failed", flush=True)
    return 1 if results.failed or not results.passed else 0


if __name__ == "__main__":
    sys.exit(main())
