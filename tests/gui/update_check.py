#!/usr/bin/env python3
"""Window test of the hourly update loop, under Xvfb and dbus-run-session:

  update_check.py --program build/orvane --output test-output

The real program starts with ORVANE_UPDATE_ENDPOINT at the test class
server's manifest. With a manifest offering the running version 0.2.15, the
loop's first check (about 20 s after start) logs "update uptodate 0.2.15";
with no manifest it logs "update failed  " and the error text (two blanks: a
failed check has no version). Uses the window-test helpers of run_gui_tests.py.
"""
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

MANIFEST = {"version": "0.2.15", "notes": "", "pub_date": "2026-03-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": "https://example.invalid/orvane", "signature": ""},
                          "linux-aarch64": {"url": "https://example.invalid/orvane", "signature": ""}}}


def first_check(args, box, results, name, expected):
    """Starts the program, waits (bounded) for the loop's first logged check."""
    environment = box.environment(False)
    environment["ORVANE_UPDATE_ENDPOINT"] = f"{box.server}/downloads/latest.json"
    program = gui._start_program(args, box, environment, f"gui-update-{name}.log")
    logged = gui.wait_until(f"the first update check ({name})",
                            lambda: [line for line in box.activity_log().splitlines() if " update " in line], 90)
    lines = [line.split(" ", 1)[1] for line in (logged or [])]
    results.check(f"update-{name}", bool(lines) and lines[0] == expected, json.dumps(lines))
    results.check(f"update-{name}-sigterm-exits-0", gui._stop(program) == 0, "exit status after SIGTERM")
    (box.data / "deeplink.log").unlink(missing_ok=True)


def run(args, results):
    box = gui.Sandbox(args.output)
    try:
        downloads = box.root / "classroom-root" / "downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        (downloads / "latest.json").write_text(json.dumps(MANIFEST))
        first_check(args, box, results, "uptodate", "update uptodate 0.2.15")

        (downloads / "latest.json").unlink()
        first_check(args, box, results, "failed",
                    "update failed  Manifest request failed with status: 404 Not Found")
        requests = [entry for entry in gui._server_log(box) if entry["path"] == "/downloads/latest.json"]
        results.check("update-user-agent", bool(requests) and all(
            entry["headers"].get("user-agent") == "Orvane/0.2.15" for entry in requests), json.dumps(
            [entry["headers"].get("user-agent") for entry in requests]))
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "update-check"))
