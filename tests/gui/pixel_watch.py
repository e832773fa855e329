#!/usr/bin/python3
"""Looks at the X screen for the window tests, faster than a screenshot:
what the window has drawn, never what the page believes. Run with Debian's
python3 (GTK's introspection); one command a line on standard input, one
answer line each on standard output ("ready" first):

  mean X Y W H
      the mean colour of the rectangle, "R G B"
  click-watch X Y DELAY SECONDS SPEC...
      looks every few milliseconds until every SPEC holds or SECONDS pass,
      clicking at (X, Y) (xdotool; X -1 for no click) DELAY seconds after
      the start; answers, in SPEC order, the seconds from the start to the
      first look it held, or -1
  quit

A SPEC is `near:X,Y,W,H,R,G,B,R0,G0,B0` (the rectangle's mean colour is
nearer to R,G,B than to R0,G0,B0) or `count:X,Y,W,H,R,G,B,TOL,N` (at least N
pixels, every second one of every second row, within TOL of R,G,B in each
channel); one written `any-SPEC` is waited for only until one of the
`any-` specs has held.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

ROOT = Gdk.get_default_root_window()


def pixels(x, y, width, height):
    shot = Gdk.pixbuf_get_from_window(ROOT, x, y, width, height)
    if shot is None:
        return None, 0, 0
    return shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()


def mean(x, y, width, height):
    data, stride, channels = pixels(x, y, width, height)
    if data is None:
        return None
    totals = [0, 0, 0]
    for row in range(height):
        start = row * stride
        for column in range(width):
            at = start + column * channels
            totals[0] += data[at]
            totals[1] += data[at + 1]
            totals[2] += data[at + 2]
    count = width * height
    return [total / count for total in totals]


def count(x, y, width, height, colour, tolerance):
    data, stride, channels = pixels(x, y, width, height)
    if data is None:
        return 0
    found = 0
    for row in range(0, height, 2):
        start = row * stride
        for column in range(0, width, 2):
            at = start + column * channels
            if all(abs(data[at + n] - colour[n]) <= tolerance for n in range(3)):
                found += 1
    return found


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(a, b))


def holds(spec):
    kind, _, values = spec.partition(":")
    numbers = [int(float(value)) for value in values.split(",")]
    if kind == "near":
        x, y, width, height = numbers[:4]
        seen = mean(x, y, width, height)
        return seen is not None and distance(seen, numbers[4:7]) < distance(seen, numbers[7:10])
    if kind == "count":
        x, y, width, height, red, green, blue, tolerance, wanted = numbers
        return count(x, y, width, height, (red, green, blue), tolerance) >= wanted
    raise ValueError(f"unknown spec {spec}")


def click_watch(words):
    x, y, delay, seconds = int(words[0]), int(words[1]), float(words[2]), float(words[3])
    specs = words[4:]
    start = time.monotonic()
    clicked = x < 0
    seen = [-1.0] * len(specs)
    alternatives = [n for n, spec in enumerate(specs) if spec.startswith("any-")]
    specs = [spec.removeprefix("any-") for spec in specs]

    def waiting():
        wanted = [n for n in range(len(specs)) if n not in alternatives]
        return any(seen[n] < 0 for n in wanted) or (alternatives and all(seen[n] < 0 for n in alternatives))

    while time.monotonic() - start < seconds and waiting():
        if not clicked and time.monotonic() - start >= delay:
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], capture_output=True, timeout=30)
            clicked = True
        now = time.monotonic() - start
        for n, spec in enumerate(specs):
            if seen[n] < 0 and holds(spec):
                seen[n] = round(now, 3)
        time.sleep(0.005)
    return " ".join(str(value) for value in seen)


def main():
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        try:
            if words[0] == "mean":
                found = mean(*map(int, words[1:5]))
                answer = " ".join(f"{value:.1f}" for value in found) if found else "none"
            elif words[0] == "click-watch":
                answer = click_watch(words[1:])
            else:
                answer = "error unknown command"
        except Exception as error:  # answered, never fatal: the test reads it
            answer = f"error {type(error).__name__}: {error}"
        print(answer, flush=True)


if __name__ == "__main__":
    main()
