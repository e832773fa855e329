#!/usr/bin/env python3
"""Start-up time and memory of the program against a bare two-view window.

  python3 bench/startup_bench.py [--build build] [--rounds 7] [--settle 5]
                                 [--baseline OTHER-BUILD]

Starts build/startup_bare (bench/startup_bare.cpp: the same window shape
written straight against GTK and WebKitGTK) and build/orvane alternately,
each round in turn first, under one Xvfb and one session bus, with the same
HOME and the same cache folder (XDG_CACHE_HOME), both showing the class site
of the test class server in the view 44 points down. One start of each that
is not counted comes first, so that both find the caches filled.

Each start is timed from exec until both views are loaded and painted, seen on
the window's pixels (grabbed from the X server through Xlib): the light bar of
the main view shows dark text, and the view below it shows the class site's link
colour. Settle seconds after that, PSS is summed over every process of the
start's tree (/proc/PID/smaps_rollup; WebKit's web and network processes and
the sandbox's helpers included). Prints each start, then the medians,
min–max and the ratios program/bare: the start-up figure is the median of
each round's own ratio (a round's starts run side by side in time, so the
load of the machine weighs on both alike), with its min–max. With
--baseline, another build's orvane (an older commit's) starts in every round
as well, so two builds are compared in one run. Run by hand, never as a test.
"""
import argparse
import array
import ctypes
import ctypes.util
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLASSROOM = ROOT / "tests" / "classroom" / "server.py"
WIDTH, HEIGHT, BAR = 1100, 720, 44
LINK_COLOURS = (0x0000EE, 0x551A8B)  # unvisited and visited links (B, G, R in the low bytes)
DARK = 0x80  # a channel below this is dark
ENOUGH = 20  # pixels that make a view count as painted
POLL = 0.005


# ---------------------------------------------------------------------------
# The screen, read through Xlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The top-left WIDTH×HEIGHT of the root window, where the window appears
    (no window manager runs)."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def grab(self):
        image = self.x.XGetImage(self.display, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        head = image.contents
        if head.bits_per_pixel != 32 or head.bytes_per_line != WIDTH * 4:
            raise RuntimeError(f"unexpected image layout ({head.bits_per_pixel} bits, {head.bytes_per_line} a line)")
        data = ctypes.string_at(head.data, WIDTH * HEIGHT * 4)
        self.x.XFree(head.data)
        self.x.XFree(image)
        return data


DARK_TABLE = bytes(1 if b < DARK else 0 for b in range(256))
LIGHT_TABLE = bytes(1 if b >= 0xC0 else 0 for b in range(256))


def pixels(data):
    """The pixels of a grab as 24-bit values (the padding byte cleared)."""
    values = array.array("I", data)
    if sys.byteorder != "little":
        values.byteswap()
    return values


def count_marked(data, table):
    """Pixels whose three channels the table marks."""
    marks = pixels(data.translate(table))
    return marks.count(0x00010101) + marks.count(0x01010101)


def bar_painted(frame):
    """Dark pixels (text) on the light bar of the main view."""
    bar = frame[:BAR * WIDTH * 4]
    return count_marked(bar, LIGHT_TABLE) >= BAR * WIDTH // 2 and count_marked(bar, DARK_TABLE) >= ENOUGH


def site_painted(frame):
    """The class site's links in the view below the bar."""
    values = pixels(frame[BAR * WIDTH * 4:])
    return sum(values.count(c) + values.count(c | 0xFF000000) for c in LINK_COLOURS) >= ENOUGH


def blank(frame):
    return frame.count(0) >= len(frame) - WIDTH * 4  # black root, nothing mapped


# ---------------------------------------------------------------------------
# Processes


def children_of():
    """Parent id → child ids, for every process now running."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        parent = int(text[text.rindex(")") + 2:].split()[1])
        tree.setdefault(parent, []).append(int(entry))
    return tree


def descendants(pid):
    tree = children_of()
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(tree.get(current, []))
    return found


def pss_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return None


def name_of(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def end_tree(process):
    """SIGTERM to the start; anything of its tree still there after 10 s is
    killed (orphans come back to this script, a subreaper)."""
    members = descendants(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 10
    for pid in members[1:]:
        while time.monotonic() < deadline:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid if not pathlib.Path(f"/proc/{pid}").exists() else 0
            if done:
                break
            time.sleep(0.05)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="orvane-startup-"))
        self.home = self.root / "home"
        for folder in ("home/.cache", "home/.local/share", "home/.config", "data", "workspace", "bare-data"):
            (self.root / folder).mkdir(parents=True)
        self.services = []
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER: orphans of a start stay ours to end
        self.display = self._start_xvfb()
        self.bus = self._start_bus()
        self.server = self._start_class_server()
        self.screen = Screen(self.display)

    def _start_xvfb(self):
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                    "tcp", "-br"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        os.close(write)
        self.services.append(process)
        with os.fdopen(read) as source:
            number = source.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return f":{number}"

    def _start_bus(self):
        process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.services.append(process)
        address = process.stdout.readline().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        return address

    def _start_class_server(self):
        port_file = self.root / "classroom.port"
        process = subprocess.Popen(
            [sys.executable, str(CLASSROOM), "--port-file", str(port_file), "--log", str(self.root / "classroom.log"),
             "--root", str(self.root / "classroom-root"), "--max-seconds", "3600"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.services.append(process)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if port_file.exists() and port_file.read_text().strip():
                return f"http://127.0.0.1:{int(port_file.read_text())}"
            time.sleep(0.05)
        raise RuntimeError("the class server did not start")

    def environment(self):
        env = dict(os.environ)
        for name in ("ORVANE_AUTOMATION", "ORVANE_UPDATE_ENDPOINT", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "HOME": str(self.home),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "ORVANE_DATA_DIR": str(self.root / "data"),
            "ORVANE_WORKSPACE": str(self.root / "workspace"),
            "ORVANE_SERVER": self.server,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        return env

    def command(self, which):
        build = pathlib.Path(self.args.build).resolve()
        if which == "bare":
            return [str(build / "startup_bare"), str(self.root / "bare-data"), self.server + "/desktop/explorer"]
        if which == "baseline":
            return [str(pathlib.Path(self.args.baseline).resolve() / "orvane")]
        return [str(build / "orvane")]

    def wait_blank(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if blank(self.screen.grab()):
                return
            time.sleep(0.05)
        raise RuntimeError("the screen did not clear after the last start")

    def start(self, which, dump=None):
        """One start: (seconds to both views painted, seconds to the last
        change of the window before the measure, PSS in KiB, processes)."""
        self.wait_blank()
        frames, previous = [], None
        stages = {}  # first sight of: the window mapped, the bar painted, the site painted
        painted = None
        began = time.monotonic()
        process = subprocess.Popen(self.command(which), env=self.environment(), stdout=subprocess.DEVNULL,
                                   stderr=open(self.root / f"{which}.err", "ab"))
        try:
            while True:
                frame = self.screen.grab()
                now = time.monotonic() - began
                if frame != previous:
                    previous = frame
                    frames.append((now, frame if dump else None))
                    if painted is None:
                        for stage, seen in (("mapped", not blank(frame)), ("bar", bar_painted(frame)),
                                            ("site", site_painted(frame))):
                            if seen:
                                stages.setdefault(stage, now)
                        if "bar" in stages and "site" in stages:
                            painted = now
                if painted is not None and now >= painted + self.args.settle:
                    break
                if now > self.args.timeout:
                    raise RuntimeError(f"{which}: not painted within {self.args.timeout} s")
                if process.poll() is not None:
                    raise RuntimeError(f"{which}: ended with status {process.returncode}")
                time.sleep(POLL)
            members = descendants(process.pid)
            sizes = [(pid, name_of(pid), pss_kib(pid)) for pid in members]
        finally:
            end_tree(process)
        if dump:
            save_frames(frames, pathlib.Path(dump))
        unread = [f"{name}({pid})" for pid, name, size in sizes if size is None]
        if unread:
            raise RuntimeError(f"{which}: PSS not readable for {', '.join(unread)}")
        last_change = frames[-1][0] if frames else 0.0
        return painted, stages, last_change, sum(size for _, _, size in sizes), sizes

    def close(self):
        for process in reversed(self.services):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def save_frames(frames, folder):
    """Each change of the window as a PPM file named by its time (ms)."""
    folder.mkdir(parents=True, exist_ok=True)
    for when, frame in frames:
        rgb = bytearray(WIDTH * HEIGHT * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = frame[2::4], frame[1::4], frame[0::4]
        (folder / f"{int(when * 1000):05d}.ppm").write_bytes(b"P6 %d %d 255\n" % (WIDTH, HEIGHT) + rgb)


def spread(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder (default: build)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds from painted to the PSS measure")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--dump", help="save the window's changes of the first counted starts here (PPM)")
    parser.add_argument("--processes", action="store_true", help="print each process's PSS")
    parser.add_argument("--baseline", help="another build folder whose orvane starts in every round too")
    args = parser.parse_args()
    needed = [(args.build, "startup_bare"), (args.build, "orvane")]
    if args.baseline:
        needed.append((args.baseline, "orvane"))
    for folder, which in needed:
        if not (pathlib.Path(folder) / which).exists():
            sys.exit(f"{folder}/{which} is missing: build it first (cmake --build {folder})")

    bench = Bench(args)
    kinds = ("bare", "program", "baseline") if args.baseline else ("bare", "program")
    results = {which: [] for which in kinds}
    try:
        print(f"display {bench.display}, class server {bench.server}, {args.rounds} rounds, settle {args.settle} s",
              flush=True)
        for which in kinds:  # not counted: fills the caches for all
            bench.start(which)
        for round_number in range(args.rounds):
            # Each kind takes each place in the round equally often.
            shift = round_number % len(kinds)
            order = kinds[shift:] + kinds[:shift]
            for which in order:
                dump = f"{args.dump}/{which}" if args.dump and round_number == 0 else None
                painted, stages, last, pss, sizes = bench.start(which, dump)
                results[which].append((painted, pss))
                print(f"round {round_number + 1} {which:8s} painted {painted * 1000:5.0f} ms (mapped"
                      f" {stages['mapped'] * 1000:5.0f}, bar {stages['bar'] * 1000:5.0f}, site"
                      f" {stages['site'] * 1000:5.0f}; last change {last * 1000:5.0f})"
                      f"  PSS {pss / 1024:6.1f} MiB ({len(sizes)} processes)", flush=True)
                if args.processes:
                    for pid, name, size in sizes:
                        print(f"    {pid:>7} {name:16s} {size / 1024:7.1f} MiB")
    finally:
        bench.close()

    print()
    medians = {}
    for which in kinds:
        times = spread([painted * 1000 for painted, _ in results[which]])
        sizes = spread([pss / 1024 for _, pss in results[which]])
        medians[which] = (times[0], sizes[0])
        print(f"{which:8s} exec → painted median {times[0]:.0f} ms (min–max {times[1]:.0f}–{times[2]:.0f}),"
              f" PSS median {sizes[0]:.1f} MiB (min–max {sizes[1]:.1f}–{sizes[2]:.1f})")
    for which in kinds[1:]:
        ratios = spread([mine[0] / bare[0] for mine, bare in zip(results[which], results["bare"])])
        print(f"ratio {which}/bare: start-up {ratios[0]:.2f}× by the median of per-round ratios"
              f" (min–max {ratios[1]:.2f}–{ratios[2]:.2f}; ratio of medians"
              f" {medians[which][0] / medians['bare'][0]:.2f}×), PSS {medians[which][1] / medians['bare'][1]:.2f}×")


if __name__ == "__main__":
    main()
