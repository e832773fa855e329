#!/usr/bin/env python3
"""Click-to-drawn times of the window during a student's pastes, under
software rendering (goal: at most 1 s each).

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 bench/paste_window_bench.py [--program build/orvane] [--rounds 1] [--output test-output]

Runs the cases of the window test tests/gui/student_paste.py (the program
started by an activity's link without automation, the text on the X
clipboard, Ctrl+Shift+V into the terminal drawer, Ctrl+V into the chat
input; a tab clicked meanwhile, and its drawing read off the screen) and
prints, per case and round, the seconds from each click to the switched tab
drawn; -1 is a click not drawn within a minute. The checks of the test are
printed too; a failed one makes the figures of its round suspect.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "gui"))
import run_gui_tests as gui  # noqa: E402
import student_paste  # noqa: E402

GOAL_SECONDS = 1.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(ROOT / "build" / "orvane"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--output", default=str(ROOT / "test-output"))
    args = parser.parse_args()
    figures = {}
    for round_number in range(args.rounds):
        results = gui.Results()
        timings = {}
        student_paste.run_cases(args, results, timings)
        for case, seconds in timings.items():
            figures.setdefault(case, []).append(seconds)
        print(f"round {round_number + 1}: {results.passed} checks passed, {results.failed} failed", flush=True)
    print(f"\nclick to drawn, seconds (goal <= {GOAL_SECONDS}):")
    for case, rounds in figures.items():
        clicks = [value for seconds in rounds for value in seconds]
        worst = max(clicks) if clicks and min(clicks) >= 0 else -1
        print(f"  {case:18} {' | '.join(' '.join(f'{v:.2f}' for v in seconds) for seconds in rounds)}"
              f"   worst {worst:.2f}{'' if 0 <= worst <= GOAL_SECONDS else '  (over the goal)'}")


if __name__ == "__main__":
    main()
