"""Starts the test class server for Python-driven tests.

    from harness import ClassroomServer
    with ClassroomServer(script={...}) as server:
        status, headers, body = server.request("GET", "/api/v1/models")
        entries = server.log_entries()

The server runs as a child process in a temporary folder of its own
(port file, log, --root), which stop() removes.
"""
import http.client
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

SERVER = pathlib.Path(__file__).resolve().parent / "server.py"


class ClassroomError(RuntimeError):
    pass


class ClassroomServer:
    def __init__(self, script=None, script_file=None, root=None, max_seconds=300,
                 start_timeout=15.0, keep_folder=False, routes=()):
        self.script = script
        self.script_file = script_file
        self.root = root
        self.max_seconds = max_seconds
        self.start_timeout = start_timeout
        self.keep_folder = keep_folder
        self.routes = list(routes)
        self.folder = None
        self.process = None
        self.port = None

    # Lifetime

    def start(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="orvane-classroom-"))
        self.port_file = self.folder / "port"
        self.log_file = self.folder / "requests.jsonl"
        self.stderr_file = self.folder / "stderr.txt"
        command = [sys.executable, str(SERVER), "--port-file", str(self.port_file),
                   "--log", str(self.log_file), "--max-seconds", str(self.max_seconds),
                   "--root", str(self.root or self.folder / "root")]
        script_file = self.script_file
        if self.script is not None:
            script_file = self.folder / "script.json"
            script_file.write_text(json.dumps(self.script), encoding="utf-8")
        if script_file:
            command += ["--script", str(script_file)]
        for folder in self.routes:
            command += ["--routes", str(folder)]
        with open(self.stderr_file, "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.port_file.exists():
                self.port = int(self.port_file.read_text().strip())
                return self
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        error = self.stderr_file.read_text(errors="replace")
        self.stop()
        raise ClassroomError(f"classroom server did not start: {error.strip() or 'no port file'}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.folder and not self.keep_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # Addresses

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def url(self, path):
        return self.origin + path

    def env(self, base=None):
        """Environment for a child that must use this server as the class server."""
        env = dict(os.environ if base is None else base)
        env["ORVANE_SERVER"] = self.origin
        return env

    # Requests

    def request(self, method, path, body=None, headers=None, timeout=10):
        """Answers (status, headers as a message object, body bytes). Straight to
        the server: no proxy from the environment, no redirect followed."""
        data = body
        headers = dict(headers or {})
        if body is not None and not isinstance(body, (bytes, str)):
            data = json.dumps(body)
            headers.setdefault("Content-Type", "application/json")
        if isinstance(data, str):
            data = data.encode("utf-8")
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=data, headers=headers)
            reply = connection.getresponse()
            return reply.status, reply.headers, reply.read()
        finally:
            connection.close()

    def _control(self, method, path, body=None):
        status, _, data = self.request(method, "/__test/" + path, body)
        answer = json.loads(data or b"{}")
        if status != 200:
            raise ClassroomError(f"{method} /__test/{path}: {status} {answer.get('error')}")
        return answer

    def load_script(self, script, base=None):
        """Replaces the script; relative sse_file paths resolve against base (default --root)."""
        suffix = "?base=" + quote(str(base)) if base else ""
        return self._control("POST", "script" + suffix, script)

    def reset(self):
        """Start script again, log emptied, sessions and route-group state dropped."""
        return self._control("POST", "reset", {})

    def script_state(self):
        return self._control("GET", "script")

    def open_gate(self, name):
        """Lets the streams waiting at the gate `name` go on (and later ones pass)."""
        return self._control("POST", "gate?open=" + quote(name))

    def sessions(self):
        return self._control("GET", "sessions")["sessions"]

    # Request log

    def log_entries(self, path=None):
        """Logged requests, optionally only those for one path."""
        entries = []
        with open(self.log_file, encoding="utf-8") as handle:
            for line in handle:
                if line.endswith("\n"):
                    entries.append(json.loads(line))
        return [e for e in entries if path is None or e["path"] == path]

    def wait_for_log(self, predicate, timeout=10.0):
        """Waits (bounded) until some logged request satisfies predicate; answers it."""
        deadline = time.monotonic() + timeout
        while True:
            for entry in self.log_entries():
                if predicate(entry):
                    return entry
            if time.monotonic() >= deadline:
                raise ClassroomError("no logged request matched within the wait")
            time.sleep(0.02)
