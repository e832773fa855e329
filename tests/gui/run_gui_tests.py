#!/usr/bin/env python3
"""Window tests of the real program, run under Xvfb and dbus-run-session.

  run_gui_tests.py smoke     --program build/orvane --output test-output
  run_gui_tests.py webdriver --program build/orvane --output test-output

`smoke` starts the program as a student would, saves a screenshot of the
window and checks that SIGTERM ends it with status 0. `webdriver` lets
Debian's WebKitWebDriver start the program in automation mode
(ORVANE_AUTOMATION=1) and drives both web views through raw W3C WebDriver.
Both use the test class server, a temporary HOME, ORVANE_DATA_DIR and
ORVANE_WORKSPACE, bound every wait, and end every process they started.
Each check prints "CHECK PASS|FAIL name :: detail"; the last line is
"N passed, M failed".
"""
import argparse
import base64
import importlib.util
import json
import os
import pathlib
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CLASSROOM = ROOT / "tests" / "classroom" / "server.py"
# The cache folder every window test run shares (XDG_CACHE_HOME).
SHARED_CACHE = pathlib.Path(tempfile.gettempdir()) / "orvane-window-tests-cache"
# The program names main-thread work over this many milliseconds on its
# standard error ("orvane: main thread stalled …"); every such line fails
# the run (check_stalls).
# ORVANE_GUI_STALL_MS lowers it to look for slower work by hand.
STALL_MS = os.environ.get("ORVANE_GUI_STALL_MS", "250")
STALL_LINE = "orvane: main thread stalled "
# GTK's and WebKit's own work on the main thread, which the stall watch
# counts apart from the program's and names for the toolkit that runs it
# ("GTK's …", "WebKit's …": the set-up, the web context, each view's making,
# first load, showing and hiding, the window's widgets, a script call to a
# page, a reply's value), and the event loop's passes between the program's
# handlers (the first layout among them). Every handler of the program that
# GTK or WebKit calls is a piece of its own, never excused.
ENGINE_START = ("GTK's ", "WebKit's ", "the event loop (GTK and WebKit)")
# Every sandbox of this run, for check_stalls.
SANDBOXES = []


def load_site_module():
    spec = importlib.util.spec_from_file_location("classroom_site", ROOT / "tests/classroom/routes/site.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(what, condition, seconds):
    """Polls `condition` until it answers something true; the answer, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    print(f"  (gave up waiting for {what} after {seconds} s)", flush=True)
    return None


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(f"CHECK {'PASS' if ok else 'FAIL'} {name} :: {detail}", flush=True)

    def run(self, name, body):
        try:
            body()
        except Exception as error:  # a broken step fails its check, the rest go on
            self.check(name, False, f"{type(error).__name__}: {error}")


class Sandbox:
    """Temporary folders, the class server and the environment of one run."""

    def __init__(self, output, max_seconds=600):
        self.output = pathlib.Path(output)
        self.output.mkdir(parents=True, exist_ok=True)
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="orvane-gui-"))
        SHARED_CACHE.mkdir(exist_ok=True)
        self.home = self.root / "home"
        self.data = self.root / "data"
        self.workspace = self.root / "workspace"
        self.opened = self.root / "opened.txt"
        for folder in (self.home, self.data, self.workspace):
            folder.mkdir()
        self.processes = []
        # The files the program's standard error goes to (log).
        self.logs = []
        self.stalls = []
        SANDBOXES.append(self)
        self._system_opener()
        self.server_port = self._start_class_server(max_seconds)
        self.server = f"http://127.0.0.1:{self.server_port}"

    def _system_opener(self):
        """A default handler for http(s) that records what it is asked to open."""
        applications = self.root / "xdg-data" / "applications"
        applications.mkdir(parents=True)
        config = self.root / "xdg-config"
        config.mkdir()
        opener = self.root / "opener.sh"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        opener.chmod(0o755)
        (applications / "orvane-test-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test opener\n"
            f"Exec={opener} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=orvane-test-opener.desktop\n"
            "x-scheme-handler/https=orvane-test-opener.desktop\n")

    def _start_class_server(self, max_seconds):
        port_file = self.root / "classroom.port"
        self.server_log = self.root / "classroom.log"
        process = subprocess.Popen(
            [sys.executable, str(CLASSROOM), "--port-file", str(port_file), "--log", str(self.server_log),
             "--root", str(self.root / "classroom-root"), "--max-seconds", str(max_seconds), "--routes", str(HERE / "routes")],
            stdout=subprocess.DEVNULL, stderr=open(self.root / "classroom.err", "wb"))
        self.processes.append(process)
        text = wait_until("the class server's port", lambda: port_file.exists() and port_file.read_text().strip(), 30)
        if not text:
            raise RuntimeError("the class server did not start")
        return int(text)

    def script(self, script):
        request = urllib.request.Request(f"{self.server}/__test/script", data=json.dumps(script).encode(),
                                         method="POST", headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    def open_gate(self, name):
        """Lets the class server's streams held at the gate `name` go on."""
        request = urllib.request.Request(f"{self.server}/__test/gate?open={name}", data=b"{}", method="POST")
        urllib.request.urlopen(request, timeout=10).read()

    def environment(self, automation):
        env = dict(os.environ)
        env.update({
            "HOME": str(self.home),
            "ORVANE_DATA_DIR": str(self.data),
            "ORVANE_WORKSPACE": str(self.workspace),
            "ORVANE_SERVER": self.server,
            "XDG_DATA_HOME": str(self.root / "xdg-data"),
            "XDG_CONFIG_HOME": str(self.root / "xdg-config"),
            # Shared by every run: the software renderer's compiled shaders
            # are kept there, and compiling them again costs each start.
            "XDG_CACHE_HOME": str(SHARED_CACHE),
            "NO_AT_BRIDGE": "1",
            "ORVANE_STALL_MS": STALL_MS,
        })
        env.pop("ORVANE_UPDATE_ENDPOINT", None)
        # A student's desktop names no extra authority to Node: the installs
        # (the deploy's, the development server's) trust the system's store.
        env.pop("NODE_EXTRA_CA_CERTS", None)
        if automation:
            env["ORVANE_AUTOMATION"] = "1"
        else:
            env.pop("ORVANE_AUTOMATION", None)
        return env

    def activity_log(self):
        path = self.data / "deeplink.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def device(self, name):
        """Another device against the same class server (see Device)."""
        return Device(self, name)

    def screenshot(self, name):
        target = self.output / name
        subprocess.run(["import", "-window", "root", str(target)], timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return target

    def log(self, name):
        """A new file `name` in the output folder for a process's output,
        opened for writing; its stall lines are gathered at close."""
        path = self.output / name
        self.logs.append(path)
        return open(path, "wb")

    def gather_stalls(self):
        for path in self.logs:
            if path.exists():
                self.stalls += [f"{path.name}: {line.strip()}" for line in
                                path.read_text(errors="replace").splitlines() if STALL_LINE in line]
        self.logs = []

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.gather_stalls()
        shutil.copy(self.server_log, self.output / "gui-classroom.log") if self.server_log.exists() else None
        shutil.rmtree(self.root, ignore_errors=True)


class Device:
    """One more computer of the sandbox: its own HOME, data folder (so its
    own single-instance socket and website data) and workspace, against the
    sandbox's class server. Its folders are removed with the sandbox's."""

    def __init__(self, box, name):
        self.box = box
        self.name = name
        top = box.root / f"device-{name}"
        self.home = top / "home"
        self.data = top / "data"
        self.workspace = top / "workspace"
        for folder in (self.home, self.data, self.workspace):
            folder.mkdir(parents=True)

    def environment(self, automation):
        env = self.box.environment(automation)
        env.update({"HOME": str(self.home), "ORVANE_DATA_DIR": str(self.data),
                    "ORVANE_WORKSPACE": str(self.workspace)})
        return env

    def activity_log(self):
        path = self.data / "deeplink.log"
        return path.read_text(errors="replace") if path.exists() else ""


# ---------------------------------------------------------------------------
# smoke: the program as a student starts it


def smoke(args, results):
    box = Sandbox(args.output)
    try:
        env = box.environment(False)
        program = _start_program(args, box, env, "gui-smoke-program.log")
        shown = wait_until("the class site in the view `web`",
                           lambda: "web-finished " + box.server in box.activity_log(), 60)
        results.check("window-shows-class-site", bool(shown), "web-finished logged for the class server")
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                                text=True, timeout=10).stdout.split()
        geometry = ""
        if window:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window[0]], capture_output=True, text=True,
                                      timeout=10).stdout
        results.check("window-size", "1100x720" in geometry, geometry.strip().replace("\n", " "))
        colours = wait_until("both pages painted", lambda: _colours(box.screenshot("gui-window.png")) > 20, 60)
        results.check("screenshot", bool(colours), str(box.output / "gui-window.png"))

        # A second launch hands its orvane: links to the running program and ends.
        second = subprocess.run([args.program, "orvane://open?project=second-launch", "https://example.com/x",
                                 "--flag"], env=env, capture_output=True, timeout=30)
        handed = wait_until("the handed-over link", lambda: "orvane://open?project=second-launch"
                            in box.activity_log(), 20)
        results.check("second-launch-hands-links-over", second.returncode == 0 and bool(handed) and
                      "https://example.com/x" not in box.activity_log(), f"exit status {second.returncode}")

        results.check("sigterm-exits-0", _stop(program) == 0, "exit status after SIGTERM")
        results.check("instance-socket-removed", not (box.data / "instance.sock").exists(),
                      "the exit path ran to its end")

        # The website data lives in the data folder: the class site's session
        # cookie comes back after a restart.
        program = _start_program(args, box, env, "gui-smoke-restart.log")
        cookies = wait_until("the class site's request after the restart", lambda: [
            entry["headers"].get("cookie", "") for entry in _server_log(box)
            if entry["path"] == "/desktop/explorer" and "user-agent" in entry["headers"]
            and "sid=" in entry["headers"].get("cookie", "")], 60)
        results.check("cookies-survive-restart", bool(cookies), json.dumps(cookies))
        results.check("restart-sigterm-exits-0", _stop(program) == 0, "exit status after SIGTERM")
    finally:
        box.close()


def _colours(shot):
    """The number of distinct colours of a screenshot (one for a blank screen)."""
    counted = subprocess.run(["convert", str(shot), "-format", "%k", "info:"], capture_output=True, text=True,
                             timeout=30).stdout.strip()
    return int(counted) if counted.isdigit() else 0


def check_stalls(results):
    """One check over the program's output in every sandbox of the run: no
    main-thread work took longer than STALL_MS."""
    stalls = []
    for box in SANDBOXES:
        box.gather_stalls()
        stalls += box.stalls
    # GTK's and WebKit's own pieces (ENGINE_START) cannot move off the main
    # thread: they are shown, and every other stall fails the check.
    engine = [line for line in stalls if any(f" in {name}" in line for name in ENGINE_START)]
    ours = [line for line in stalls if line not in engine]
    if engine:
        print("NOTE the window's start held the main thread: " + "; ".join(engine[:20]), flush=True)
    results.check("main-thread-never-stalls", not ours, "; ".join(ours[:20]) or f"none over {STALL_MS} ms")


def _start_program(args, box, env, log_name):
    log = box.log(log_name)
    program = subprocess.Popen([args.program], env=env, stdout=log, stderr=log)
    box.processes.append(program)
    return program


def _stop(program):
    program.send_signal(signal.SIGTERM)
    try:
        return program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        return "hung"


def post_json(box, path, body, sid=None):
    """A POST of JSON to the class server (as session `sid`), its JSON answer."""
    headers = {"Content-Type": "application/json"}
    if sid:
        headers["Cookie"] = f"sid={sid}"
    request = urllib.request.Request(box.server + path, data=json.dumps(body).encode(), method="POST",
                                     headers=headers)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"{}")


def _server_log(box):
    if not box.server_log.exists():
        return []
    # The server may be writing its last line: only whole lines are read. A
    # logged text may hold U+2028 and the like, so lines end at "\n" only.
    whole = box.server_log.read_bytes().rpartition(b"\n")[0]
    return [json.loads(line) for line in whole.decode().split("\n") if line.strip()]


# ---------------------------------------------------------------------------
# webdriver: the program driven through WebKitWebDriver


class WebDriverError(RuntimeError):
    pass


class Session:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.id = None

    def call(self, method, path, body=None, timeout=60):
        url = self.base + (f"/session/{self.id}" if self.id and not path.startswith("/session") else "") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                reply = json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            reply = json.loads(error.read() or b"{}")
            raise WebDriverError(f"{method} {path}: {reply.get('value', reply)}")
        return reply.get("value")

    def script(self, source, *args, asynchronous=False, timeout=60):
        return self.call("POST", "/execute/async" if asynchronous else "/execute/sync",
                         {"script": source, "args": list(args)}, timeout=timeout)

    def element(self, selector):
        found = self.call("POST", "/element", {"using": "css selector", "value": selector})
        return next(iter(found.values()))

    def click(self, selector):
        self.call("POST", f"/element/{self.element(selector)}/click", {})

    def text(self, selector):
        return self.call("GET", f"/element/{self.element(selector)}/text")

    def go(self, url):
        self.call("POST", "/url", {"url": url})

    def switch(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def page_screenshot(self, target):
        """The current page's screenshot, once its last changes reached the
        screen, saved as `target` (a pathlib.Path); answers `target`."""
        self.script("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", asynchronous=True)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(base64.b64decode(self.call("GET", "/screenshot")))
        return target


def driver_session(box, program, log_name, environment=None):
    """WebKitWebDriver started in `box` (its output in `log_name`) with a
    session whose browser is `program` in automation mode; the Session.
    `environment` replaces the box's own (automation on) when given."""
    port = free_port()
    driver_log = box.log(log_name)  # the program's output goes there too
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=environment or box.environment(True),
                              stdout=driver_log, stderr=driver_log)
    box.processes.append(driver)
    session = Session(port)
    if not wait_until("the driver", lambda: _answers(session.base + "/status"), 30):
        raise RuntimeError("WebKitWebDriver did not start")
    created = session.call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "webkitgtk:browserOptions": {"binary": str(pathlib.Path(program).resolve()), "args": []}}}},
        timeout=120)
    session.id = created["sessionId"]
    session.capabilities = created.get("capabilities", {})
    return session


def end_session(session):
    """Ends the driver session (the program with it), if one was made."""
    if session and session.id:
        try:
            session.call("DELETE", "", timeout=20)
        except Exception:
            pass


def invoke(session, command, arguments, seconds=60):
    """A command through the page's bridge: {"ok": answer} or {"error": text}.
    A command that may take longer than a minute names its `seconds`: the
    session's script time limit and this side's wait are both raised to it."""
    if seconds > 60:
        session.call("POST", "/timeouts", {"script": seconds * 1000})
    return session.script(
        "const [name, args, done] = arguments;"
        "window.__ORVANE_SHELL__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ error: e }));",
        command, arguments, asynchronous=True, timeout=seconds + 30)


def start_drag_source(box, paths):
    """drag_source.py offering `paths`, once its window is up; None when it did not start."""
    source = subprocess.Popen(["/usr/bin/python3", str(HERE / "drag_source.py"), *map(str, paths)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    box.processes.append(source)
    ready, _, _ = select.select([source.stdout], [], [], 30)
    return source if ready and source.stdout.readline().strip() == "ready" else None


def window_geometry():
    """(x, y, width, height) of the program's window on the screen, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                           text=True, timeout=10).stdout.split()
    if not found:
        return None
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], capture_output=True, text=True,
                           timeout=10).stdout
    values = dict(line.split("=", 1) for line in shown.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def class_site_view(session, box, results):
    """Switches `session` to the view `web` once it shows the class site and
    answers the main view's handle, or None (a failed check) when `web` never
    came."""
    main = session.call("GET", "/window")
    wait_until("the shell's page script", lambda: session.script(
        "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
    web = wait_until("the view `web`", lambda: [
        handle for handle in session.call("GET", "/window/handles") if handle != main], 30)
    if not web:
        results.check("web-handle", False, "no second handle")
        return None
    session.switch(web[0])
    wait_until("the class site", lambda: session.call("GET", "/url").startswith(box.server + "/desktop/explorer"), 30)
    return main


def click_by_page(session, selector):
    """Has the page click the element itself, for links whose navigation the
    view refuses: no page load ends it, and a WebDriver click could wait for
    one until its time limit."""
    session.script("setTimeout(() => document.querySelector(arguments[0]).click(), 0); return true;", selector)


def script_main(run, name):
    """The command line of a window-test script (--program, --output): runs
    `run(args, results)`, prints the tally and answers the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", default=str(ROOT / "test-output"))
    args = parser.parse_args()
    results = Results()
    try:
        run(args, results)
    except Exception as error:
        results.check(f"{name}-run", False, f"{type(error).__name__}: {error}")
    check_stalls(results)
    print(f"{results.passed} passed, {results.failed} failed", flush=True)
    return 1 if results.failed or not results.passed else 0


def webdriver(args, results):
    box = Sandbox(args.output)
    site = load_site_module()
    session = None
    try:
        # The probes of the class server (no user agent) fail at their time
        # limit, so each "home-server" event with reachable false comes from a
        # task of the runtime; the web view's own requests get the built-in page.
        box.script({"GET /desktop/explorer": [
            {"when": {"header": {"user-agent": None}}, "delay_ms": 25000, "cut": True}]})
        session = driver_session(box, args.program, "gui-webdriver.log")
        main = session.call("GET", "/window")
        results.check("session", bool(session.id), f"browser {session.capabilities.get('browserName')}")

        # An early listener in the page for the events of the later checks.
        wait_until("the shell's page script", lambda: session.script(
            "return typeof window.__ORVANE_SHELL__ === 'object'"), 30)
        session.script("""
            window.__guiEvents = [];
            const keep = ({ event, payload }) => window.__guiEvents.push({ event, payload });
            return Promise.all(['home-server', 'download'].map((name) => window.__ORVANE_SHELL__.listen(name, keep)))
              .then(() => true);""")

        results.run("main-page", lambda: _main_page(session, results))
        results.run("invoke", lambda: _invoke(session, box, results))
        results.run("preview-frame", lambda: _preview_frame(session, box, results))
        web = wait_until("the view `web` as a second window", lambda: [
            handle for handle in session.call("GET", "/window/handles") if handle != main], 30)
        if not web:
            results.check("web-handle", False, "no second handle")
            return
        session.switch(web[0])
        results.run("web-layout", lambda: _web_layout(session, main, web[0], results))
        results.run("web-isolation", lambda: _web_isolation(session, box, results))
        results.run("init-script", lambda: _init_script(session, box, results))
        results.run("deep-link-click", lambda: _deep_link(session, box, results))
        results.run("download", lambda: _download(session, box, site, main, web[0], results))
        results.run("window-open", lambda: _window_open(session, box, results))
        session.switch(main)
        results.run("file-drop", lambda: _file_drop(session, box, results))
        results.run("event-from-worker", lambda: _event_from_worker(args, session, box, results))
        # Last: the menu bar moves the page down.
        results.run("window-menu", lambda: _window_menu(session, results))
        shot = session.call("GET", "/screenshot")
        (box.output / "gui-webdriver-main.png").write_bytes(base64.b64decode(shot))
        box.screenshot("gui-webdriver-window.png")
        session.call("DELETE", "", timeout=60)
        session.id = None
        gone = wait_until("the program to end", lambda: not (box.data / "instance.sock").exists(), 30)
        results.check("close-ends-program", bool(gone), "closing the session ran the exit path")
    finally:
        if session and session.id:
            try:
                session.call("DELETE", "", timeout=20)
            except Exception:
                pass
        box.close()


def _answers(url):
    try:
        urllib.request.urlopen(url, timeout=2).read()
        return True
    except Exception:
        return False


def _main_page(session, results):
    url = session.call("GET", "/url")
    results.check("main-on-embedded-scheme", url.startswith("orvane-ui://localhost/"), url)
    title = session.call("GET", "/title")
    results.check("main-title", title == "Orvane", title)


def _invoke(session, box, results):
    resolved = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.invoke('log_ui_event', { message: 'gui-invoke' })"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    logged = wait_until("the command's line", lambda: "ui gui-invoke" in box.activity_log(), 10)
    results.check("invoke-resolves", resolved == {"ok": None} and bool(logged), json.dumps(resolved))
    version = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.version().then((v) => done({ ok: v }), (e) => done({ error: e }));",
        asynchronous=True)
    results.check("version-query", version == {"ok": "0.2.15"}, json.dumps(version))
    rejected = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.invoke('plugin:window|set_title', { title: 'x' })"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e, type: typeof e }));", asynchronous=True)
    results.check("invoke-rejects-with-text",
                  rejected == {"error": "Command plugin:window|set_title not allowed by ACL", "type": "string"},
                  json.dumps(rejected))
    joined = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.invoke('plugin:path|join', { paths: ['a', '../b', 'c.txt'] })"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    results.check("granted-shell-command-answers", joined == {"ok": "b/c.txt"}, json.dumps(joined))
    echoed = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.listen('gui-echo', (m) => done({ heard: m.payload }))"
        "  .then(() => window.__ORVANE_SHELL__.invoke('plugin:event|emit', { event: 'gui-echo', payload: { n: 7 } }))"
        "  .catch((e) => done({ error: e }));", asynchronous=True)
    results.check("page-emit-reaches-listener", echoed == {"heard": {"n": 7}}, json.dumps(echoed))
    links = session.script(
        "const done = arguments[0];"
        "window.__ORVANE_SHELL__.invoke('plugin:deep-link|get_current', {})"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    results.check("start-links-answer", links == {"ok": None}, json.dumps(links))
    window = session.script(
        "const done = arguments[0]; const ask = (n, a) => window.__ORVANE_SHELL__.invoke(n, a || {});"
        "Promise.all([ask('plugin:window|title'), ask('plugin:window|get_all_windows'),"
        "  ask('plugin:window|is_visible'), ask('plugin:window|inner_size'),"
        "  ask('plugin:webview|webview_size', { label: 'main' }), ask('plugin:window|primary_monitor'),"
        "  ask('plugin:window|scale_factor')])"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    answers = window.get("ok") or [None] * 7
    title, labels, visible, inner, page, monitor, scale = answers
    results.check("window-queries-answer",
                  title == "Orvane" and "main" in (labels or []) and visible is True
                  and inner.get("width", 0) > 0 and page.get("height", 0) > 0
                  and isinstance(monitor, dict) and monitor["size"]["width"] > 0 and scale >= 1,
                  json.dumps(window))

    results.run("tray", lambda: _tray(session, box, results))
    _invoke_objects(session, box, results)
    _menus(session, results)


def _menus(session, results):
    """Menus the page builds through the shell: made, read back, changed, removed."""
    menu = session.script(
        "const done = arguments[0]; const ask = (n, a) => window.__ORVANE_SHELL__.invoke('plugin:menu|' + n, a);"
        "(async () => {"
        "  const m = await ask('new', { id: 'file', items: [{ id: 'open', text: 'Open' },"
        "    { kind: 'check', id: 'wrap', text: 'Wrap' }, { kind: 'separator' }] });"
        "  const extra = await ask('new', { kind: 'text', id: 'quit', text: 'Quit' });"
        "  await ask('append', { rid: m.rid, items: extra.rid });"
        "  const listed = await ask('items', { rid: m.rid });"
        "  const wrap = await ask('get', { rid: m.rid, id: 'wrap' });"
        "  await ask('set_text', { rid: wrap.rid, text: 'Wrap lines' });"
        "  await ask('set_checked', { rid: wrap.rid, checked: true });"
        "  await ask('set_enabled', { rid: extra.rid, enabled: false });"
        "  const read = [await ask('text', { rid: wrap.rid }), await ask('is_checked', { rid: wrap.rid }),"
        "    await ask('is_enabled', { rid: extra.rid })];"
        "  await ask('remove', { rid: m.rid, item: extra.rid });"
        "  const removed = await ask('remove_at', { rid: m.rid, position: 0 });"
        "  const left = (await ask('items', { rid: m.rid })).map((i) => i.id);"
        "  const fallback = await ask('create_default', {});"
        "  const edit = await ask('items', { rid: fallback.rid });"
        "  let wrong = null; try { await ask('text', { rid: 999999 }); } catch (e) { wrong = e; }"
        "  let app = null; try { await ask('set_as_app_menu', { rid: m.rid }); } catch (e) { app = e; }"
        "  let icon = null; try { await ask('set_icon', { rid: wrap.rid, icon: m.rid }); } catch (e) { icon = e; }"
        "  return { m, listed: listed.map((i) => i.kind), read, removed: removed.id, left, edit, wrong, app, icon };"
        "})().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));", asynchronous=True)
    got = menu.get("ok") or {}
    results.check("menu-made-read-changed-removed",
                  got.get("m", {}).get("id") == "file" and got.get("listed") == ["text", "check", "separator", "text"]
                  and got.get("read") == ["Wrap lines", True, False] and got.get("removed") == "open"
                  and len(got.get("left", [])) == 2 and got["left"][0] == "wrap"
                  and [item["kind"] for item in got.get("edit", [])] == ["submenu"]
                  and got.get("wrong") == "plugin:menu|text: no menu or menu item with id 999999"
                  and got.get("app") == "plugin:menu|set_as_app_menu: this desktop has no application menu"
                  and got.get("icon") == f"plugin:menu|set_icon: no image with id {got['m']['rid']}",
                  json.dumps(menu))
    # A popup's item, chosen with the keyboard, reaches the page as "menu-event".
    chosen = session.script(
        "const done = arguments[0]; const ask = (n, a) => window.__ORVANE_SHELL__.invoke('plugin:menu|' + n, a);"
        "window.__guiMenuEvents = [];"
        "window.__ORVANE_SHELL__.listen('menu-event', (m) => window.__guiMenuEvents.push(m.payload))"
        "  .then(() => window.__ORVANE_SHELL__.invoke('plugin:image|new',"
        "    { rgba: [255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 9, 9, 9, 255], width: 2, height: 2 }))"
        "  .then((icon) => ask('new', { items: [{ id: 'gui-pick', text: 'Pick', icon, accelerator: 'Ctrl+P' }] }))"
        "  .then((m) => ask('popup', { rid: m.rid }))"
        "  .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));", asynchronous=True)
    picked = None
    if chosen == {"ok": None}:
        for key in ("Down", "Return"):
            subprocess.run(["xdotool", "key", key], timeout=10)
        picked = wait_until("the menu event", lambda: session.script("return window.__guiMenuEvents.length")
                            and session.script("return window.__guiMenuEvents"), 10)
    results.check("menu-popup-item-event", picked == ["gui-pick"], json.dumps({"popup": chosen, "events": picked}))


def _window_menu(session, results):
    """A menu as the window's menu bar: the page's view gives it room; a second call replaces it."""
    answer = session.script(
        "const done = arguments[0]; const ask = (n, a) => window.__ORVANE_SHELL__.invoke(n, a || {});"
        "(async () => {"
        "  const before = await ask('plugin:webview|webview_size', { label: 'main' });"
        "  const fallback = await ask('plugin:menu|create_default');"
        "  await ask('plugin:menu|set_as_window_menu', { rid: fallback.rid });"
        "  const edit = (await ask('plugin:menu|items', { rid: fallback.rid }))[0];"
        "  await ask('plugin:menu|set_text', { rid: edit.rid, text: '_Edit' });"
        "  let item = null;"
        "  try { await ask('plugin:menu|set_as_window_menu', { rid: (await ask('plugin:menu|items',"
        "    { rid: fallback.rid }))[0].rid + 1 }); } catch (e) { item = e; }"
        "  return { before: before.height, item };"
        "})().then((v) => done({ ok: v }), (e) => done({ error: String(e) }));", asynchronous=True)
    got = answer.get("ok") or {}
    after = wait_until("the page's view to give room to the bar", lambda: (lambda size: size if size["height"] <
                       got.get("before", 0) else None)(session.script(
                           "const done = arguments[0];"
                           "window.__ORVANE_SHELL__.invoke('plugin:webview|webview_size', { label: 'main' })"
                           "  .then(done, () => done({ height: -1 }));", asynchronous=True)), 10)
    results.check("window-menu-bar", bool(after) and after["height"] > 0
                  and got.get("item", "").endswith("a predefined is not a menu"),
                  json.dumps({"answer": answer, "after": after}))


def _png(width, height, rgba):
    """A straight-RGBA PNG of the given pixels (bytes, row after row)."""
    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def _invoke_objects(session, box, results):
    """The shell's images, kept objects, folders, app listeners and developer tools."""
    ask = ("const done = arguments[arguments.length - 1]; const ask = (n, a) => window.__ORVANE_SHELL__.invoke(n, a || {});"
           "const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));")
    pixels = bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255, 1, 2, 3, 4, 5, 6, 7, 8])
    png = box.root / "three-by-two.png"
    png.write_bytes(_png(3, 2, pixels))
    (box.root / "not-an-image.png").write_text("plain text")
    images = session.script(
        ask + "(async () => {"
        "  const made = await ask('plugin:image|new', { rgba: arguments[0], width: 3, height: 2 });"
        "  const size = await ask('plugin:image|size', { rid: made });"
        "  const back = await ask('plugin:image|rgba', { rid: made });"
        "  const read = await ask('plugin:image|from_path', { path: arguments[1] });"
        "  const readBack = await ask('plugin:image|rgba', { rid: read });"
        "  const fromBytes = await ask('plugin:image|from_bytes', { bytes: arguments[2] });"
        "  const bytesSize = await ask('plugin:image|size', { rid: fromBytes });"
        "  const closed = await ask('plugin:resources|close', { rid: made });"
        "  const gone = await settle(ask('plugin:image|size', { rid: made }));"
        "  const closedTwice = await settle(ask('plugin:resources|close', { rid: made }));"
        "  const wrongSize = await settle(ask('plugin:image|new', { rgba: [1, 2, 3], width: 3, height: 2 }));"
        "  const unreadable = await settle(ask('plugin:image|from_path', { path: arguments[3] }));"
        "  done({ made, size, back, read, readBack, bytesSize, closed, gone, closedTwice, wrongSize, unreadable });"
        "})().catch((e) => done({ error: String(e) }));",
        list(pixels), str(png), list(_png(3, 2, pixels)), str(box.root / "not-an-image.png"), asynchronous=True)
    results.check("image-objects",
                  isinstance(images.get("made"), int) and images.get("size") == {"width": 3, "height": 2}
                  and images.get("back") == list(pixels) and images.get("readBack") == list(pixels)
                  and images.get("read") != images.get("made") and images.get("bytesSize") == {"width": 3, "height": 2}
                  and images.get("closed") is None
                  and images.get("gone", {}).get("error") == f"plugin:image|size: no image with id {images.get('made')}"
                  and images.get("closedTwice", {}).get("error") == f"plugin:resources|close: no object with id {images.get('made')}"
                  and "`rgba` holds 3 bytes, not 24" in images.get("wrongSize", {}).get("error", "")
                  and images.get("unreadable", {}).get("error", "").startswith("plugin:image|from_path: unreadable image"),
                  json.dumps(images))
    folders = session.script(
        ask + "Promise.all([ask('plugin:path|resolve_directory', { directory: 'appData' }),"
        "  ask('plugin:path|resolve_directory', { directory: 'home', path: 'a/../b' }),"
        "  settle(ask('plugin:path|resolve_directory', { directory: 'nowhere' }))])"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    app_data, home_b, unknown = folders.get("ok") or [None, None, {}]
    results.check("resolve-directory",
                  app_data == str(box.data) and home_b == str(box.home / "b")
                  and unknown.get("error") == 'plugin:path|resolve_directory: unknown directory "nowhere"',
                  json.dumps(folders))
    listeners = session.script(
        ask + "(async () => {"
        "  const first = await ask('plugin:app|register_listener', { event: 'back-button' });"
        "  const second = await ask('plugin:app|register_listener', { event: 'back-button' });"
        "  const removed = await ask('plugin:app|remove_listener', { event: 'back-button', id: first });"
        "  done({ first, second, removed });"
        "})().catch((e) => done({ error: String(e) }));", asynchronous=True)
    results.check("app-listeners",
                  isinstance(listeners.get("first"), int) and listeners.get("second") != listeners.get("first")
                  and listeners.get("removed") is None, json.dumps(listeners))
    size_script = ask + "ask('plugin:webview|webview_size', { label: 'main' }).then(done, (e) => done({ error: e }));"
    before = session.script(size_script, asynchronous=True)
    # Two toggles in a row, the second before the tools have loaded, leave them closed and the
    # page its whole size (the layout checks after this one see a late-docking inspector too).
    toggled = session.script(
        ask + "Promise.all([ask('plugin:webview|internal_toggle_devtools', { label: 'main' }),"
        "  ask('plugin:webview|internal_toggle_devtools', { label: 'main' }),"
        "  settle(ask('plugin:webview|internal_toggle_devtools', { label: 'nowhere' }))])"
        "  .then((v) => done({ ok: v }), (e) => done({ error: e }));", asynchronous=True)
    opened, closed, missing = toggled.get("ok") or [1, 1, {}]
    restored = wait_until("the page's size back", lambda: session.script(size_script, asynchronous=True) == before, 15)
    results.check("devtools-toggle", opened is None and closed is None and "error" in missing and bool(restored),
                  json.dumps({"toggled": toggled, "before": before,
                              "after": session.script(size_script, asynchronous=True)}))


def _tray(session, box, results):
    icon = box.root / "tray-icon.png"
    icon.write_bytes(_png(16, 16, bytes([32, 128, 224, 255]) * 256))
    not_png = box.root / "tray-icon.txt"
    not_png.write_text("not an image")
    icons = box.data / "tray-icons"

    made = invoke(session, "plugin:tray|new", {"options": {"id": "gui-tray", "title": "Orvane", "tooltip": "hi"}})
    rid = (made.get("ok") or [None])[0]
    results.check("tray-new", isinstance(rid, int) and made["ok"][1] == "gui-tray", json.dumps(made))
    found = invoke(session, "plugin:tray|get_by_id", {"id": "gui-tray"})
    results.check("tray-get-by-id", found == {"ok": rid}, json.dumps(found))
    unnamed = invoke(session, "plugin:tray|new", {})
    other = (unnamed.get("ok") or [None])[0]
    results.check("tray-new-names-itself", unnamed.get("ok") == [other, f"tray-{other}"], json.dumps(unnamed))
    twice = invoke(session, "plugin:tray|new", {"options": {"id": "gui-tray"}})
    results.check("tray-id-taken", twice == {"error": "plugin:tray|new: a tray with id `gui-tray` exists"},
                  json.dumps(twice))

    page_menu = invoke(session, "plugin:menu|new", {"id": "tray-menu", "items": [{"id": "show", "text": "Show"}]})
    menu_rid = (page_menu.get("ok") or {}).get("rid")
    cases = [
        ("tray-set-menu", "plugin:tray|set_menu", {"rid": rid, "menu": menu_rid}, {"ok": None}),
        ("tray-set-menu-not-a-menu", "plugin:tray|set_menu", {"rid": rid, "menu": rid},
         {"error": f"plugin:tray|set_menu: no menu with id {rid}"}),
        ("tray-set-menu-none", "plugin:tray|set_menu", {"rid": rid, "menu": None}, {"ok": None}),
        ("tray-set-title", "plugin:tray|set_title", {"rid": rid, "title": "Class"}, {"ok": None}),
        ("tray-set-tooltip", "plugin:tray|set_tooltip", {"rid": rid, "tooltip": "Orvane desktop"}, {"ok": None}),
        ("tray-set-visible", "plugin:tray|set_visible", {"rid": rid, "visible": False}, {"ok": None}),
        ("tray-set-icon", "plugin:tray|set_icon", {"rid": rid, "icon": str(icon)}, {"ok": None}),
        ("tray-set-icon-not-png", "plugin:tray|set_icon", {"rid": rid, "icon": str(not_png)},
         {"error": f"plugin:tray|set_icon: {not_png} is not a PNG image"}),
        ("tray-set-icon-relative", "plugin:tray|set_icon", {"rid": rid, "icon": "icon.png"},
         {"error": "plugin:tray|set_icon: `icon` must be an absolute path"}),
        ("tray-unknown-menu", "plugin:tray|set_menu", {"rid": rid, "menu": 4000000000},
         {"error": "plugin:tray|set_menu: no menu with id 4000000000"}),
        ("tray-wrong-rid", "plugin:tray|set_title", {"rid": 4000000000, "title": "x"},
         {"error": "plugin:tray|set_title: no tray with id 4000000000"}),
        ("tray-missing-rid", "plugin:tray|set_visible", {"visible": True},
         {"error": "plugin:tray|set_visible: missing resource id `rid`"}),
        ("tray-long-title", "plugin:tray|set_title", {"rid": rid, "title": "x" * 5000},
         {"error": "plugin:tray|set_title: `title` is longer than 4096 bytes"}),
    ]
    for case, command, arguments, expected in cases:
        answer = invoke(session, command, arguments)
        results.check(case, answer == expected, json.dumps(answer))

    copies = list(icons.glob("*.png")) if icons.exists() else []
    results.check("tray-icon-copied",
                  len(copies) == 1 and copies[0].read_bytes() == icon.read_bytes()
                  and (icons.stat().st_mode & 0o777) == 0o700, str(copies))

    image = invoke(session, "plugin:image|new", {"rgba": [200, 40, 40, 255] * 4, "width": 2, "height": 2})
    from_image = invoke(session, "plugin:tray|set_icon_with_as_template",
                        {"rid": rid, "icon": image.get("ok"), "asTemplate": True})
    written = list(icons.glob("*.png"))
    results.check("tray-icon-from-image",
                  from_image == {"ok": None} and len(written) == 1
                  and written[0].read_bytes().startswith(b"\x89PNG") and written[0].name != copies[0].name,
                  json.dumps([image, from_image, [file.name for file in written]]))
    not_image = invoke(session, "plugin:tray|set_icon", {"rid": rid, "icon": rid})
    results.check("tray-icon-not-an-image",
                  not_image == {"error": f"plugin:tray|set_icon: no image with id {rid}"}, json.dumps(not_image))

    removed = invoke(session, "plugin:tray|remove_by_id", {"id": "gui-tray"})
    gone = invoke(session, "plugin:tray|get_by_id", {"id": "gui-tray"})
    again = invoke(session, "plugin:tray|set_title", {"rid": rid, "title": "x"})
    results.check("tray-remove-by-id",
                  removed == {"ok": None} and gone == {"ok": None}
                  and again == {"error": f"plugin:tray|set_title: no tray with id {rid}"},
                  json.dumps([removed, gone, again]))
    cleared = wait_until("the removed tray's icon file to go", lambda: not list(icons.glob("*.png")), 10)
    results.check("tray-remove-drops-icon-file", bool(cleared), str(list(icons.glob("*.png"))))
    unknown = invoke(session, "plugin:tray|remove_by_id", {"id": "no-such-tray"})
    results.check("tray-remove-unknown-id", unknown == {"ok": None}, json.dumps(unknown))
    invoke(session, "plugin:tray|remove_by_id", {"id": f"tray-{other}"})

    crowded = session.script(
        "const done = arguments[0]; const tray = (n, a) => window.__ORVANE_SHELL__.invoke('plugin:tray|' + n, a);"
        "const ids = Array.from({ length: 64 }, (_, i) => 'crowd-' + i);"
        "Promise.all(ids.map((id) => tray('new', { options: { id } })))"
        "  .then(() => tray('new', { options: { id: 'one-more' } }))"
        "  .then((v) => ({ ok: v }), (e) => ({ error: e }))"
        "  .then((last) => Promise.all(ids.map((id) => tray('remove_by_id', { id }))).then(() => done(last)))"
        "  .catch((e) => done({ failed: String(e) }));", asynchronous=True)
    results.check("tray-count-bounded", crowded == {"error": "plugin:tray|new: too many trays (64 kept)"},
                  json.dumps(crowded))


def _file_drop(session, box, results):
    """Files dragged from another program onto the page's top bar."""
    files = [box.root / "drop-a.txt", box.root / "drop b.txt"]
    for file in files:
        file.write_text("dropped")
    session.script("window.__guiDrops = [];"
                   "return window.__ORVANE_SHELL__.onDragDrop((e) => window.__guiDrops.push(e)).then(() => true);")
    before = session.call("GET", "/url")
    source = start_drag_source(box, files)
    if not source:
        results.check("file-drop-events", False, "the drag source did not start")
        return
    time.sleep(1)
    steps = [["mousemove", "1185", "95"], ["mousedown", "1"]]
    for i in range(1, 16):  # from the source to the middle of the top bar
        steps.append(["mousemove", str(1185 - i * 39), str(95 - i * 5)])
    steps.append(["mouseup", "1"])
    for step in steps:
        subprocess.run(["xdotool", *step], timeout=10)
        time.sleep(0.15)
    drops = wait_until("the drop event", lambda: [
        drop for drop in session.script("return window.__guiDrops") if drop["type"] == "drop"], 20)
    every = session.script("return window.__guiDrops.map((drop) => drop.type)")
    results.check("file-drop-events", bool(drops) and drops[0]["paths"] == [str(f) for f in files] and
                  every[0] == "enter", json.dumps({"types": every, "drop": drops[0] if drops else None}))
    time.sleep(1)
    after = session.call("GET", "/url")
    results.check("drop-never-navigates-main", before == after, after)
    source.terminate()


def _event_from_worker(args, session, box, results):
    # A link from a second launch sends `web` home and probes the class server
    # again; the probe's answer comes from a task of the runtime.
    second = subprocess.run([args.program, "orvane://open"], env=box.environment(False), capture_output=True,
                            timeout=30)
    results.check("second-launch-link", second.returncode == 0 and bool(wait_until(
        "the link's outcome", lambda: "opened home" in box.activity_log(), 20)), f"exit status {second.returncode}")
    found = wait_until("the probe's home-server event", lambda: [
        event for event in session.script("return window.__guiEvents")
        if event["event"] == "home-server" and event["payload"] == {"server": box.server, "reachable": False}], 40)
    results.check("event-from-worker-thread", bool(found), json.dumps(found))


def _preview_frame(session, box, results):
    report = session.script("""
        const [src, done] = arguments;
        const timer = setTimeout(() => done({ timeout: true }), 20000);
        window.addEventListener('message', (event) => {
          if (!event.data || !event.data.orvaneFrameReport) return;
          clearTimeout(timer);
          done({ origin: event.origin, report: event.data.orvaneFrameReport });
        });
        const frame = document.createElement('iframe');
        frame.id = 'gui-preview-frame';
        frame.src = src;
        document.body.appendChild(frame);""", f"{box.server}/gui/preview-frame", asynchronous=True)
    results.check("preview-frame-loads-and-posts", report.get("origin") == box.server and
                  report.get("report", {}).get("loaded") is True, json.dumps(report))
    bridge = report.get("report", {}).get("bridge", "")
    results.check("preview-frame-no-shell-api", report.get("report", {}).get("shell") == "undefined",
                  report.get("report", {}).get("shell", ""))
    time.sleep(1)
    results.check("preview-frame-cannot-call", bridge.startswith("rejected") and
                  "from-preview-frame" not in box.activity_log(), bridge)


def _web_layout(session, main, web, results):
    web_size = session.script("return [window.innerWidth, window.innerHeight]")
    session.switch(main)
    main_size = session.script("return [window.innerWidth, window.innerHeight]")
    session.switch(web)
    results.check("web-below-44-point-bar", web_size[0] == main_size[0] and main_size[1] - web_size[1] == 44,
                  f"main {main_size}, web {web_size}")


def _web_isolation(session, box, results):
    reach = session.script("return [typeof (window.webkit && window.webkit.messageHandlers && "
                           "window.webkit.messageHandlers.orvane), typeof window.__ORVANE_SHELL__]")
    results.check("web-has-no-bridge", reach == ["undefined", "undefined"], json.dumps(reach))
    session.call("POST", "/timeouts", {"pageLoad": 10000})
    try:
        session.go("orvane-ui://localhost/index.html")
    except WebDriverError:
        pass  # the refused navigation may end in a load error
    session.call("POST", "/timeouts", {"pageLoad": 60000})
    url = session.call("GET", "/url")
    shell = session.script("return typeof window.__ORVANE_SHELL__")
    results.check("web-refuses-embedded-scheme", shell == "undefined" and not url.startswith("orvane-ui:"),
                  f"{url}, shell {shell}")


def _init_script(session, box, results):
    session.go(f"{box.server}/desktop/explorer/frames")
    top = json.loads(session.text("#desktop-global"))
    results.check("init-global-in-top-frame", top == {"present": True, "frozen": True, "version": "0.2.15",
                                                      "top": True}, json.dumps(top))
    theme = session.script("return localStorage.getItem('theme')")
    results.check("init-theme-light", theme == "light", str(theme))
    session.call("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": session.element("#sub-frame")}})
    wait_until("the sub-frame's page", lambda: session.script(
        "return document.getElementById('desktop-global') !== null && "
        "document.getElementById('desktop-global').textContent !== ''"), 20)
    inner = json.loads(session.text("#desktop-global"))
    session.call("POST", "/frame/parent", {})
    results.check("init-global-absent-in-sub-frame", inner.get("present") is False and inner.get("top") is False,
                  json.dumps(inner))


def _deep_link(session, box, results):
    session.go(f"{box.server}/desktop/explorer/project/demo-project")
    before = session.call("GET", "/url")
    # The view refuses this navigation, so no page load ever ends it; a click
    # through WebDriver would wait for one, so the page clicks it itself.
    session.script("setTimeout(() => document.querySelector('#open-workspace').click(), 0)")
    line = wait_until("the link in the activity log",
                      lambda: [l for l in box.activity_log().splitlines() if " orvane://open?" in l], 20)
    after = session.call("GET", "/url")
    results.check("orvane-link-reaches-link-handling", bool(line) and before == after,
                  f"{line[0] if line else 'no line'}; view stayed on {after}")


def _download(session, box, site, main, web, results):
    session.click("#download-link")
    target = box.home / "Downloads" / site.DOWNLOAD_NAME
    landed = wait_until("the downloaded file", lambda: target.exists() and
                        target.read_bytes() == site.DOWNLOAD_BYTES, 30)
    results.check("download-identical-bytes", bool(landed), str(target))
    session.switch(main)
    events = wait_until("the download events", lambda: [
        event["payload"] for event in session.script("return window.__guiEvents") if event["event"] == "download"
        and event["payload"]["state"] == "done"] and [
        event["payload"] for event in session.script("return window.__guiEvents") if event["event"] == "download"], 20)
    session.switch(web)
    results.check("download-events", events == [{"state": "started", "name": site.DOWNLOAD_NAME},
                                                {"state": "done", "name": site.DOWNLOAD_NAME}], json.dumps(events))
    lines = [l for l in box.activity_log().splitlines() if " download " in l]
    results.check("download-log-lines", len(lines) == 2 and lines[0].endswith(f"→ {target}") and
                  lines[1].endswith(f"download done {box.server.rsplit(':', 1)[0]}"), json.dumps(lines))


def _window_open(session, box, results):
    session.click("#window-open-button")
    opened = wait_until("the system opener", lambda: box.opened.exists() and box.opened.read_text(), 20)
    time.sleep(1.5)  # a second call would arrive by now
    lines = box.opened.read_text().splitlines() if box.opened.exists() else []
    results.check("window-open-reaches-opener-once",
                  bool(opened) and lines == [f"{box.server}/desktop/explorer/target/window-open"], json.dumps(lines))
    handles = session.call("GET", "/window/handles")
    results.check("no-new-window", len(handles) == 2, f"{len(handles)} handles")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["smoke", "webdriver"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", default=str(ROOT / "test-output"))
    args = parser.parse_args()
    results = Results()
    try:
        {"smoke": smoke, "webdriver": webdriver}[args.mode](args, results)
    except Exception as error:
        results.check(f"{args.mode}-run", False, f"{type(error).__name__}: {error}")
    check_stalls(results)
    print(f"{results.passed} passed, {results.failed} failed", flush=True)
    return 1 if results.failed or not results.passed else 0


if __name__ == "__main__":
    sys.exit(main())
