#!/usr/bin/env python3
"""Window test of page calls answered long after they were made, under Xvfb
and dbus-run-session:

  late_answer.py --program build/orvane --output test-output

The web engine reads an answer's value in a script context of its own, which
it lets go after ten seconds without use and makes anew at its next use. A
call whose answer comes later than that, with nothing else said between the
page and the program meanwhile, must still be answered in full, and neither
it nor the calls after it may end the program.

The program runs driven by WebKitWebDriver. The page asks for a deployment's
state (`app_status`) three times at once while the test class server holds
those replies back for longer than the engine keeps its context; each answer
must carry the whole record, and quick calls after them must be answered
too. Three rounds, so that the contexts of earlier rounds have been let go
while later ones are used.
Every wait is bounded; the driver's log (with the program's own output) goes
to the output folder as gui-late-answer.log.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

# Longer than the engine keeps an unused script context (ten seconds).
HELD_SECONDS = 13
ROUNDS = 3
AT_ONCE = 3


def record(round_number):
    """The deployment the class server reports in round `round_number`: text
    in several fields, nested, so the answer's value holds strings and keys."""
    return {"app": {"id": f"app-{round_number}", "title": f"가게 {round_number}",
                    "url": f"/apps/app-{round_number}/", "base": f"/apps/app-{round_number}/",
                    "live": True, "disabled": False, "deployedAt": "2026-03-01T00:00:00Z",
                    "commitSha": f"{round_number:040d}",
                    "gallery": {"itemUrl": f"/gallery/{round_number}", "classUrl": "/gallery/class",
                                "classTag": "tag"}},
            "canDeploy": True}


def run(args, results):
    box = gui.Sandbox(args.output)
    session = None
    try:
        folder = box.workspace / "late-answer"
        folder.mkdir()
        box.script({"GET /api/desktop/apps/": [
            {"json": record(number), "delay_ms": HELD_SECONDS * 1000}
            for number in range(1, ROUNDS + 1) for _ in range(AT_ONCE)]})
        session = gui.driver_session(box, args.program, "gui-late-answer.log")
        gui.wait_until("the shell's page script", lambda: session.script(
            "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        session.call("POST", "/timeouts", {"script": (HELD_SECONDS + 60) * 1000})
        for number in range(1, ROUNDS + 1):
            # Several calls wait together, so the answers of one round share
            # the context of their calls.
            answers = session.script(
                "const [args, count, done] = arguments;"
                "Promise.all(Array.from({ length: count }, () => window.__ORVANE_SHELL__.invoke('app_status', args)"
                "  .then((v) => ({ ok: v }), (e) => ({ error: e })))).then(done);",
                {"dir": str(folder), "projectId": "p", "activityId": "a"}, AT_ONCE, asynchronous=True,
                timeout=HELD_SECONDS + 90)
            apps = [((answered or {}).get("ok") or {}).get("app") or {} for answered in answers or []]
            results.check(f"late-answers-{number}", len(apps) == AT_ONCE and all(
                app.get("title") == f"가게 {number}" and app.get("gallery", {}).get("classTag") == "tag"
                for app in apps), json.dumps(answers, ensure_ascii=False))
            quick = [gui.invoke(session, "log_ui_event", {"message": f"late-answer-{number}-{index}"})
                     for index in range(3)]
            results.check(f"calls-after-late-answer-{number}", quick == [{"ok": None}] * 3, json.dumps(quick))
        logged = gui.wait_until("the quick calls' lines", lambda: all(
            f"ui late-answer-{ROUNDS}-{index}" in box.activity_log() for index in range(3)), 10)
        results.check("program-still-answers", bool(logged), "the last calls reached the program")
        session.call("DELETE", "", timeout=60)
        session.id = None
        gone = gui.wait_until("the program to end", lambda: not (box.data / "instance.sock").exists(), 30)
        results.check("late-answer-exit", bool(gone), "closing the session ran the exit path")
        output = (box.output / "gui-late-answer.log").read_text(errors="replace")
        faults = [line for line in output.splitlines()
                  if "pas panic" in line or "AddressSanitizer" in line or "Segmentation fault" in line]
        results.check("no-allocator-fault", not faults, json.dumps(faults[:5]))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "late-answer"))
