#!/usr/bin/env python3
"""Test class server: one loopback HTTP server standing in for the class server.

  python3 tests/classroom/server.py --port-file FILE --log FILE
          [--script FILE] [--root DIR] [--max-seconds N] [--routes DIR]...

Binds 127.0.0.1 on a free port, writes the port to --port-file (atomically),
logs every request as a JSON line to --log, answers from the loaded script or
from the built-in route groups in routes/, and ends by itself after
--max-seconds. README.md beside this file documents scripts, the log and the
test controls under /__test/.
"""
import argparse
import importlib.util
import json
import os
import pathlib
import signal
import sys
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # keep the source tree clean when tests start it
HERE = pathlib.Path(__file__).resolve().parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

import replies  # noqa: E402
from request import Request  # noqa: E402
from router import Router  # noqa: E402
from script import ScriptError, ScriptPlayer, load_file  # noqa: E402

CONTROL_PREFIX = "/__test/"


class RequestLog:
    """Appends one JSON line per request; a lock keeps lines whole."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        open(path, "a", encoding="utf-8").close()

    def append(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self._lock, open(self.path, "a", encoding="utf-8") as handle:
            handle.write(line)
            handle.flush()

    def entries(self):
        with self._lock, open(self.path, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle if line.strip()]

    def clear(self):
        with self._lock:
            open(self.path, "w", encoding="utf-8").close()


class Context:
    """What route groups may use: the server's origin, its folder, sessions."""

    def __init__(self, root, port):
        self.root = root
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"
        self._lock = threading.Lock()
        self._sessions = []

    def add_session(self, sid):
        with self._lock:
            if sid not in self._sessions:
                self._sessions.append(sid)

    def sessions(self):
        with self._lock:
            return list(self._sessions)

    def reset_sessions(self):
        with self._lock:
            self._sessions = []


def load_route_groups(router, folder):
    """Imports every routes/<group>.py (not starting with '_') and calls register."""
    names = []
    if not folder.is_dir():
        raise ValueError(f"no folder of route groups at {folder}")
    for path in sorted(folder.glob("*.py")):
        if path.name.startswith("_"):
            continue
        spec = importlib.util.spec_from_file_location(f"classroom_routes_{path.stem}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        if not hasattr(module, "register"):
            raise ValueError(f"route group {path} has no register(router)")
        router.group = path.stem
        module.register(router)
        router.group = None
        names.append(path.stem)
    return names


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvaneClassroom/1"

    def log_message(self, format, *args):
        pass  # the JSON request log is the record

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        app = self.server.app
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
        try:
            body = self._read_body()
        except (ValueError, OSError) as error:
            self.close_connection = True
            request = Request(self.command, self.path, headers, b"", app.context)
            replies.send(self, {"status": 400, "json": {"error": f"unreadable body: {error}"}}, request)
            return
        request = Request(self.command, self.path, headers, body, app.context)
        try:
            if request.path.startswith(CONTROL_PREFIX):
                entry = app.control(request)
            else:
                app.log.append(request.log_entry())
                entry = app.answer(request)
        except Exception as error:  # a fault in a route must not kill the server
            traceback.print_exc()
            entry = {"status": 500, "json": {"error": f"classroom server fault: {error}"}}
        try:
            replies.send(self, entry, request)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        if getattr(request, "stop_after_reply", False):
            self.close_connection = True
            threading.Thread(target=self.server.stop, daemon=True).start()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _handle


class App:
    def __init__(self, args, context):
        self.args = args
        self.context = context
        self.log = RequestLog(args.log)
        self.player = ScriptPlayer()
        self.router = Router(context)
        self.groups = []
        for folder in [HERE / "routes"] + [pathlib.Path(extra) for extra in args.routes]:
            self.groups += load_route_groups(self.router, folder)
        self.server = None
        self._load_start_script()

    def _load_start_script(self):
        if self.args.script:
            path = os.path.abspath(self.args.script)
            self.player.load(load_file(path), os.path.dirname(path))
        else:
            self.player.load({}, None)

    def answer(self, request):
        route, found = self.router.match(request.method, request.path)
        keys = [f"{request.method} {request.path}"]
        if route:
            request.params = found
            keys.append(f"{request.method} {route.pattern}")
        keys.append(f"* {request.path}")
        entry = self.player.pick(keys, request)
        if entry is not None:
            return entry
        if route:
            entry = route.handler(request)
            return entry if entry is not None else {}
        if found:
            return {"status": 405, "headers": {"Allow": ", ".join(found)},
                    "json": {"error": f"method {request.method} not allowed on {request.path}"}}
        return {"status": 404, "json": {"error": f"no route for {request.method} {request.path}"}}

    def control(self, request):
        action = (request.method, request.path[len(CONTROL_PREFIX):])
        if action == ("POST", "script"):
            file = request.query_value("file")
            try:
                if file:
                    keys = self.player.load(load_file(file), os.path.dirname(os.path.abspath(file)))
                else:
                    if not isinstance(request.json, dict):
                        return {"status": 400, "json": {"error": "the body must be a JSON object"}}
                    base = request.query_value("base") or self.context.root
                    keys = self.player.load(request.json, base)
            except (ScriptError, OSError, ValueError) as error:
                return {"status": 400, "json": {"error": str(error)}}
            return {"json": {"keys": keys}}
        if action == ("GET", "script"):
            return {"json": self.player.state()}
        if action == ("POST", "gate"):
            name = request.query_value("open")
            if not name:
                return {"status": 400, "json": {"error": "name the gate: /__test/gate?open=NAME"}}
            self.server.gates.open(name)
            return {"json": {}}
        if action == ("POST", "reset"):
            self._load_start_script()
            if self.server:
                self.server.gates.close_all()
            self.log.clear()
            self.context.reset_sessions()
            self.router.reset()
            return {"json": {}}
        if action == ("GET", "log"):
            return {"json": self.log.entries()}
        if action == ("GET", "connections"):
            return {"json": {"accepted": self.server.accepted()}}
        if action == ("GET", "sessions"):
            return {"json": {"sessions": self.context.sessions()}}
        if action == ("GET", "routes"):
            return {"json": {"groups": self.groups, "routes": self.router.describe()}}
        if action == ("POST", "stop"):
            request.stop_after_reply = True
            return {"json": {}}
        handler = self.router.find_control(*action)
        if handler:
            return handler(request)
        return {"status": 404, "json": {"error": f"no test control {request.method} {request.path}"}}


class Gates:
    """Named gates of gated streams: closed until a test opens them; a gate
    opened before its stream arrives lets it pass at once."""

    def __init__(self):
        self._lock = threading.Lock()
        self._events = {}

    def event(self, name):
        with self._lock:
            return self._events.setdefault(name, threading.Event())

    def open(self, name):
        self.event(name).set()

    def close_all(self):
        with self._lock:
            self._events = {}


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address):
        super().__init__(address, Handler)
        self.stopping = threading.Event()
        self.gates = Gates()
        self._accepted_lock = threading.Lock()
        self._accepted = 0

    def get_request(self):
        # Counted so a test can tell kept-alive connections from new ones.
        accepted = super().get_request()
        with self._accepted_lock:
            self._accepted += 1
        return accepted

    def accepted(self):
        with self._accepted_lock:
            return self._accepted

    def stop(self):
        if not self.stopping.is_set():
            self.stopping.set()
            self.shutdown()


def write_port_file(path, port):
    temporary = f"{path}.tmp.{os.getpid()}"
    with open(temporary, "w", encoding="utf-8") as handle:
        handle.write(f"{port}\n")
        handle.flush()
        os.fsync(handle.fileno())
    os.replace(temporary, path)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Loopback test class server.")
    parser.add_argument("--port-file", required=True, help="the chosen port is written here")
    parser.add_argument("--log", required=True, help="request log, one JSON line a request")
    parser.add_argument("--script", help="JSON script of replies, loaded at start")
    parser.add_argument("--root", help="working folder (repositories, uploads); default: a folder beside the log")
    parser.add_argument("--routes", action="append", default=[], metavar="DIR",
                        help="a further folder of route groups (repeatable)")
    parser.add_argument("--max-seconds", type=float, default=600, help="stop by itself after this long")
    parser.add_argument("--port", type=int, default=0, help="listen on this port (default: a free one)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    root = os.path.abspath(args.root or os.path.join(os.path.dirname(os.path.abspath(args.log)),
                                                     "classroom-root"))
    os.makedirs(root, exist_ok=True)
    server = Server(("127.0.0.1", args.port))
    try:
        context = Context(root, server.server_address[1])
        app = App(args, context)
    except (ScriptError, OSError, ValueError) as error:
        server.server_close()
        print(f"classroom server: {error}", file=sys.stderr)
        return 2
    app.server = server
    server.app = app
    timer = threading.Timer(args.max_seconds, server.stop)
    timer.daemon = True
    timer.start()
    signal.signal(signal.SIGTERM,
                  lambda *_: threading.Thread(target=server.stop, daemon=True).start())
    write_port_file(args.port_file, context.port)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()
        timer.cancel()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
