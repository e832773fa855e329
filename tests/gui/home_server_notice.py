#!/usr/bin/env python3
"""Window test of the unreachable-server notice, under Xvfb and dbus-run-session:

  home_server_notice.py --program build/orvane --output test-output

The program starts with ORVANE_SERVER on a loopback port nobody listens on:
the probe fails before the page has its listeners, and the view `web` fails
to load, yet the page shows "{server}에 연결할 수 없어요". Then a class server
comes up on that port and the student presses the home tab again: the page
loads and the notice goes. Uses the window-test helpers of run_gui_tests.py.
"""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

STATUS = "const s = document.getElementById('status'); return s && !s.hidden ? s.textContent : '';"


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        closed_port = gui.free_port()
        server = f"http://127.0.0.1:{closed_port}"
        environment = box.environment(True)
        environment["ORVANE_SERVER"] = server
        session = gui.driver_session(box, args.program, "gui-notice-webdriver.log", environment)
        gui.wait_until("the page", lambda: session.script("return document.readyState === 'complete'"), 30)

        expected = f"{server}에 연결할 수 없어요"
        shown = gui.wait_until("the notice", lambda: session.script(STATUS) == expected, 30)
        results.check("unreachable-notice-shown", bool(shown), repr(session.script(STATUS)))
        box.screenshot("gui-server-unreachable.png")
        log = box.activity_log()
        results.check("probe-failure-logged", f"unreachable {server}: " in log, log[-400:])
        results.check("failed-load-not-finished", f"web-finished {server}" not in log, log[-400:])

        # The server comes back; pressing the home tab again reloads the class site.
        revived = subprocess.Popen(
            [sys.executable, str(gui.CLASSROOM), "--port", str(closed_port),
             "--port-file", str(box.root / "revived.port"), "--log", str(box.root / "revived.log"),
             "--root", str(box.root / "revived-root"), "--max-seconds", "600",
             "--routes", str(gui.HERE / "routes")],
            stdout=subprocess.DEVNULL, stderr=open(box.root / "revived.err", "wb"))
        box.processes.append(revived)
        if not gui.wait_until("the revived server", lambda: gui._answers(server + "/desktop/explorer"), 30):
            raise RuntimeError("the class server did not come up on the closed port")
        session.script("document.querySelector('.tab[data-view=\"home\"]').click(); return true;")
        cleared = gui.wait_until("the notice to clear", lambda: session.script(STATUS) == "", 30)
        results.check("notice-cleared-after-load", bool(cleared), repr(session.script(STATUS)))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "server-notice"))
