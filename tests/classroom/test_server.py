"""Tests of the test class server itself (python3 -m unittest test_server)."""
import gzip
import http.client
import io
import importlib.util
import json
import os
import pathlib
import re
import select
import signal
import socket
import subprocess
import shutil
import sys
import tarfile
import tempfile
import time
import unittest
from html.parser import HTMLParser
from urllib.parse import parse_qsl, urlsplit

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import ClassroomError, ClassroomServer  # noqa: E402



def group_module(name):
    """A route group's module, loaded from its file (for its constants)."""
    spec = importlib.util.spec_from_file_location(f"classroom_test_{name}", HERE / "routes" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


model_group = group_module("model")
activity_group = group_module("activity")
site_group = group_module("site")


def shared_dir():
    configured = os.environ.get("ORVANE_SHARED_DIR")
    return pathlib.Path(configured) if configured else HERE.parent.parent.parent / "shared"


def raw_request(test, server, method, path, body=None, headers=None, timeout=5):
    """Sends one request over a fresh connection, closed after the test;
    answers (connection, response)."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    test.addCleanup(connection.close)
    data = json.dumps(body) if isinstance(body, (dict, list)) else body
    connection.request(method, path, body=data, headers=headers or {})
    return connection, connection.getresponse()


class Links(HTMLParser):
    """Elements of a page by id: {id: attributes}."""

    def __init__(self):
        super().__init__()
        self.by_id = {}

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if "id" in attributes:
            self.by_id[attributes["id"]] = {"tag": tag, **attributes}


def page_elements(body):
    parser = Links()
    parser.feed(body.decode("utf-8"))
    return parser.by_id


class ServerCase(unittest.TestCase):
    """One server for the whole class; every test starts from a reset."""

    @classmethod
    def setUpClass(cls):
        cls.server = ClassroomServer(max_seconds=120).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.server.reset()

    def load(self, script, base=None):
        self.server.load_script(script, base)


class StartAndStop(unittest.TestCase):
    def test_port_file_is_whole_and_server_stops_by_itself(self):
        server = ClassroomServer(max_seconds=1).start()
        try:
            text = server.port_file.read_text()
            self.assertRegex(text, r"^\d+\n$")
            self.assertEqual([p.name for p in server.folder.iterdir() if ".tmp" in p.name], [])
            self.assertEqual(server.process.wait(timeout=30), 0)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
        finally:
            server.stop()

    def test_sigterm_ends_the_server_cleanly(self):
        server = ClassroomServer(max_seconds=60).start()
        try:
            server.process.send_signal(signal.SIGTERM)
            self.assertEqual(server.process.wait(timeout=30), 0)
        finally:
            server.stop()

    def test_stop_control_ends_the_server(self):
        server = ClassroomServer(max_seconds=60).start()
        try:
            self.assertEqual(server.request("POST", "/__test/stop", {})[0], 200)
            self.assertEqual(server.process.wait(timeout=30), 0)
        finally:
            server.stop()

    def test_bad_start_script_fails_with_a_clear_message(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder, True)
        script = folder / "script.json"
        cases = [
            ({"GET": []}, "bad route key"),
            ({"GET /x": [{"stauts": 200}]}, "unknown keys"),
            ({"GET /x": [{"json": {}, "body": ""}]}, "only one of"),
            ({"GET /x": [{"sse_file": "missing.sse"}]}, "does not exist"),
            ({"GET /x": [{"when": {"headers": {}}}]}, "unknown when keys"),
            ({"GET /x": [{"headers": {"x-name": "한글"}}]}, "not Latin-1"),
            ({"GET /x": [{"headers": {"x-name": "a\r\nb"}}]}, "line break"),
            ({"GET /x": []}, "non-empty list"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                script.write_text(json.dumps(data))
                with self.assertRaises(ClassroomError) as caught:
                    ClassroomServer(script_file=script, start_timeout=10).start()
                self.assertIn(message, str(caught.exception))

    def test_route_group_from_a_further_folder_with_state_and_reset(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "counter.py").write_text(
            "import threading\n"
            "def register(router):\n"
            "    lock = threading.Lock()\n"
            "    count = [0]\n"
            "    def reset():\n"
            "        with lock:\n"
            "            count[0] = 0\n"
            "    router.on_reset(reset)\n"
            "    def bump(request):\n"
            "        with lock:\n"
            "            count[0] += 1\n"
            "            return {'json': {'n': count[0], 'id': request.params['id'],\n"
            "                             'rest': request.params['rest']}}\n"
            "    router.add('*', '/count/{id}/{rest...}', bump)\n")
        (folder / "_helper.py").write_text("raise RuntimeError('modules starting with _ are not groups')\n")
        with ClassroomServer(routes=[folder]) as server:
            answers = [json.loads(server.request(m, "/count/c1/a/b")[2]) for m in ("GET", "PUT")]
            self.assertEqual(answers, [{"n": 1, "id": "c1", "rest": "a/b"},
                                       {"n": 2, "id": "c1", "rest": "a/b"}])
            server.reset()
            self.assertEqual(json.loads(server.request("GET", "/count/c2/x")[2])["n"], 1)
            groups = json.loads(server.request("GET", "/__test/routes")[2])["groups"]
            self.assertEqual(groups[-1], "counter")
        (folder / "clash.py").write_text(
            "def register(router):\n    router.get('/api/v1/models', lambda r: {})\n")
        with self.assertRaises(ClassroomError) as caught:
            ClassroomServer(routes=[folder]).start()
        self.assertIn("added twice", str(caught.exception))

    def test_start_script_resolves_sse_file_beside_it(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder, True)
        (folder / "reply.sse").write_bytes(b"data: {\"a\":1}\n\n")
        (folder / "script.json").write_text(json.dumps(
            {"POST /api/v1/chat/completions": [{"sse_file": "reply.sse"}]}))
        with ClassroomServer(script_file=folder / "script.json") as server:
            _, reply = raw_request(self, server, "POST", "/api/v1/chat/completions", {"stream": True})
            self.assertEqual(reply.read(), b"data: {\"a\":1}\n\n")


class RequestLog(ServerCase):
    def test_entry_holds_method_path_ordered_query_headers_and_body(self):
        body = '{"stream":true,"model":"default"}'
        raw_request(self, self.server, "POST", "/api/v1/chat/completions?z=1&a=2&z=3&empty=",
                    body, {"X-Orvane-Kind": "chat", "Cookie": "sid=abc",
                           "Content-Type": "application/json"})[1].read()
        [entry] = self.server.log_entries()
        self.assertEqual(list(entry), ["t", "method", "path", "query", "query_raw", "headers",
                                       "body_raw", "body"])
        self.assertIsInstance(entry["t"], int)
        self.assertEqual(entry["method"], "POST")
        self.assertEqual(entry["path"], "/api/v1/chat/completions")
        self.assertEqual(list(entry["query"].items()), [("z", ["1", "3"]), ("a", "2"), ("empty", "")])
        self.assertEqual(entry["query_raw"], "z=1&a=2&z=3&empty=")
        self.assertEqual(entry["headers"]["x-orvane-kind"], "chat")
        self.assertEqual(entry["headers"]["cookie"], "sid=abc")
        self.assertTrue(all(name == name.lower() for name in entry["headers"]))
        self.assertEqual(entry["body_raw"], body)
        self.assertEqual(entry["body"], {"stream": True, "model": "default"})

    def test_bodies_that_are_not_json_or_not_text(self):
        cases = [
            ("plain text", b"hello", "hello", None),
            ("empty", b"", "", None),
            ("bytes", b"\xff\x00ab", "\ufffd\x00ab", "/wBhYg=="),
        ]
        for name, body, raw, b64 in cases:
            with self.subTest(name):
                self.server.reset()
                raw_request(self, self.server, "POST", "/anything", body)[1].read()
                [entry] = self.server.log_entries()
                self.assertEqual(entry["body_raw"], raw)
                self.assertIsNone(entry["body"])
                self.assertEqual(entry.get("body_b64"), b64)

    def test_chunked_request_body_is_decoded(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(connection.close)
        connection.request("POST", "/api/v1/chat/completions",
                           body=iter([b'{"stream":', b'false}']), encode_chunked=True,
                           headers={"Transfer-Encoding": "chunked"})
        self.assertEqual(json.loads(connection.getresponse().read())["object"], "chat.completion")
        self.assertEqual(self.server.log_entries()[0]["body"], {"stream": False})

    def test_test_controls_are_not_logged_and_reset_empties_the_log(self):
        self.server.request("GET", "/api/v1/models")
        self.server.script_state()
        status, _, data = self.server.request("GET", "/__test/log")
        self.assertEqual([e["path"] for e in json.loads(data)], ["/api/v1/models"])
        self.server.reset()
        self.assertEqual(self.server.log_entries(), [])

    def test_connections_are_kept_alive_and_counted(self):
        def accepted(connection):
            connection.request("GET", "/__test/connections")
            return json.loads(connection.getresponse().read())["accepted"]

        kept = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(kept.close)
        first = accepted(kept)
        for method, path, body in [("GET", "/api/v1/models", None),
                                   ("POST", "/api/v1/chat/completions", '{"stream":false}'),
                                   ("GET", "/no-such-route", None),
                                   ("HEAD", "/api/v1/models", None)]:
            kept.request(method, path, body=body)
            response = kept.getresponse()
            response.read()
            self.assertFalse(response.will_close, f"{method} {path}")
        self.assertEqual(accepted(kept), first, "the same connection answered every request")
        other = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(other.close)
        self.assertEqual(accepted(other), first + 1)

    def test_logged_before_the_reply_so_a_stalled_request_is_visible(self):
        self.load({"GET /slow": [{"hang": True}]})
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=0.3)
        connection.request("GET", "/slow")
        with self.assertRaises(TimeoutError):
            connection.getresponse()
        connection.close()
        self.assertEqual(self.server.wait_for_log(lambda e: e["path"] == "/slow")["method"], "GET")


class ScriptedReplies(ServerCase):
    def test_queue_in_order_and_the_last_entry_repeats(self):
        self.load({"GET /api/desktop/activity": [
            {"status": 503, "headers": {"retry-after-ms": "1"}, "body": "busy"},
            {"status": 401},
            {"json": {"ok": 1}},
        ]})
        seen = [self.server.request("GET", "/api/desktop/activity") for _ in range(4)]
        self.assertEqual([s for s, _, _ in seen], [503, 401, 200, 200])
        self.assertEqual(seen[0][1]["retry-after-ms"], "1")
        self.assertEqual(seen[0][2], b"busy")
        self.assertEqual(seen[1][2], b"{}")  # JSON APIs never answer an empty body
        self.assertEqual(seen[1][1]["Content-Type"], "application/json")
        self.assertEqual(seen[3][2], b'{"ok":1}')
        self.assertEqual(self.server.script_state()["used"]["GET /api/desktop/activity"], [1, 1, 2])

    def test_script_wins_over_built_in_until_reset(self):
        self.load({"GET /api/v1/models": [{"status": 500, "json": {"error": "down"}}]})
        self.assertEqual(self.server.request("GET", "/api/v1/models")[0], 500)
        self.server.reset()
        status, _, data = self.server.request("GET", "/api/v1/models")
        self.assertEqual((status, json.loads(data)["data"][0]["id"]), (200, "default"))

    def test_key_by_route_pattern_method_wildcard_and_empty_body(self):
        self.load({
            "GET /desktop/explorer/project/{id}": [{"status": 404, "body": "gone"}],
            "* /anything": [{"status": 202, "body": ""}],
        })
        self.assertEqual(self.server.request("GET", "/desktop/explorer/project/p1")[::2], (404, b"gone"))
        for method in ("GET", "DELETE"):
            status, headers, data = self.server.request(method, "/anything")
            self.assertEqual((status, data, headers["Content-Length"]), (202, b"", "0"))

    def test_statuses_without_body_and_redirects(self):
        self.load({"POST /api/desktop/build/lease": [
            {"status": 204},
            {"status": 302, "headers": {"Location": "/elsewhere"}},
            {"status": 200, "headers": {"Set-Cookie": ["a=1", "b=2"]}, "body": "",
             "note": "an empty body only when asked for"},
        ]})
        status, headers, data = self.server.request("POST", "/api/desktop/build/lease", {})
        self.assertEqual((status, data, headers["Content-Length"]), (204, b"", None))
        status, headers, data = self.server.request("POST", "/api/desktop/build/lease", {})
        self.assertEqual((status, headers["Location"], data), (302, "/elsewhere", b"{}"))
        status, headers, data = self.server.request("POST", "/api/desktop/build/lease", {})
        self.assertEqual((status, headers.get_all("Set-Cookie"), data), (200, ["a=1", "b=2"], b""))

    def test_invalid_script_is_refused_and_the_old_one_kept(self):
        self.load({"GET /x": [{"status": 201}]})
        status, _, data = self.server.request("POST", "/__test/script",
                                              {"GET /x": [{"status": 99}]})
        self.assertEqual(status, 400)
        self.assertIn("status must be", json.loads(data)["error"])
        self.assertEqual(self.server.request("GET", "/x")[0], 201)

    def test_head_uses_the_get_route_without_a_body(self):
        status, headers, data = self.server.request("HEAD", "/api/v1/models")
        self.assertEqual((status, data), (200, b""))
        self.assertGreater(int(headers["Content-Length"]), 0)

    def test_unknown_route_and_wrong_method_answer_json(self):
        status, _, data = self.server.request("GET", "/no/such/route")
        self.assertEqual((status, json.loads(data)["error"]), (404, "no route for GET /no/such/route"))
        status, headers, data = self.server.request("DELETE", "/api/v1/models")
        self.assertEqual((status, headers["Allow"]), (405, "GET"))
        self.assertIn("error", json.loads(data))


class WhenSelection(ServerCase):
    ROUTE = "POST /api/v1/chat/completions"

    def chat(self, text, kind=None, cookie=None):
        headers = {"Content-Type": "application/json"}
        if kind:
            headers["x-orvane-kind"] = kind
        if cookie:
            headers["Cookie"] = cookie
        body = {"stream": False, "messages": [
            {"role": "user", "content": "first question"},
            {"role": "assistant", "content": "answer"},
            {"role": "user", "content": [{"type": "text", "text": text}]}]}
        status, _, data = self.server.request("POST", "/api/v1/chat/completions", body, headers)
        return json.loads(data).get("which", status)

    def test_entries_selected_by_header_and_last_user_message(self):
        self.load({self.ROUTE: [
            {"when": {"header": {"x-orvane-kind": "summary"}}, "json": {"which": "summary"}},
            {"when": {"last_user_contains": "board please"}, "json": {"which": "board-1"}},
            {"when": {"last_user_contains": "board please"}, "json": {"which": "board-2"}},
            {"json": {"which": "run-1"}},
            {"json": {"which": "run-2"}},
        ]})
        order = [("hi", None), ("x", "summary"), ("board please", "board"), ("hi", "chat"),
                 ("x", "summary"), ("board please", None), ("board please", None), ("hi", None)]
        self.assertEqual([self.chat(text, kind) for text, kind in order],
                         ["run-1", "summary", "board-1", "run-2", "summary", "board-2",
                          "board-2", "run-2"])

    def test_only_conditional_entries_fall_back_to_the_built_in_reply(self):
        self.load({self.ROUTE: [{"when": {"header": {"x-orvane-kind": "board"}},
                                 "json": {"which": "board"}}]})
        self.assertEqual(self.chat("hi", "board"), "board")
        status, _, data = self.server.request("POST", "/api/v1/chat/completions",
                                              {"stream": False, "messages": []})
        self.assertEqual(json.loads(data)["choices"][0]["message"]["content"], model_group.REPLY_TEXT)

    def test_presence_absence_cookie_query_and_not(self):
        self.load({"GET /api/desktop/activity": [
            {"when": {"cookie": {"sid": None}}, "status": 401, "json": {"error": "sign in"}},
            {"when": {"query": {"projectId": "p1"}, "header": {"X-Test": True}},
             "json": {"which": "p1"}},
            {"when": {"not": {"query": {"activityId": "a1"}}}, "json": {"which": "not-a1"}},
            {"json": {"which": "plain"}},
        ]})
        cases = [
            ("no cookie", "/api/desktop/activity?projectId=p1", {}, 401),
            ("project p1", "/api/desktop/activity?projectId=p1&activityId=a1",
             {"Cookie": "sid=s", "x-test": "1"}, "p1"),
            ("project p1 without the header", "/api/desktop/activity?projectId=p1&activityId=a1",
             {"Cookie": "sid=s"}, "plain"),
            ("other activity", "/api/desktop/activity?activityId=a2", {"Cookie": "sid=s"}, "not-a1"),
            ("plain", "/api/desktop/activity?activityId=a1", {"Cookie": "sid=s"}, "plain"),
        ]
        for name, path, headers, expected in cases:
            with self.subTest(name):
                status, _, data = self.server.request("GET", path, headers=headers)
                self.assertEqual(json.loads(data).get("which", status), expected)


class Streams(ServerCase):
    ROUTE = "POST /api/v1/chat/completions"

    def stream(self, timeout=5):
        return raw_request(self, self.server, "POST", "/api/v1/chat/completions",
                           {"stream": True, "messages": []}, timeout=timeout)

    def test_chunks_objects_as_data_strings_as_lines_and_done(self):
        self.load({self.ROUTE: [{"sse": [{"a": "한"}, ": comment", "data: {\"b\":2}\r", {"c": []}],
                                 "delay_ms": 5}]})
        _, reply = self.stream()
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.getheader("Content-Type"), "text/event-stream")
        self.assertEqual(reply.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(reply.read().decode(),
                         'data: {"a":"한"}\n\n: comment\ndata: {"b":2}\r\ndata: {"c":[]}\n\n'
                         "data: [DONE]\n\n")

    def test_done_false_and_split_bytes_keep_the_bytes(self):
        self.load({self.ROUTE: [{"sse": [{"a": 1}], "done": False},
                                {"sse": [{"a": 1}, {"b": 2}], "split_bytes": 3}]})
        self.assertEqual(self.stream()[1].read(), b'data: {"a":1}\n\n')
        self.assertEqual(self.stream()[1].read(),
                         b'data: {"a":1}\n\ndata: {"b":2}\n\ndata: [DONE]\n\n')

    def test_scripted_status_and_headers_on_a_stream(self):
        self.load({self.ROUTE: [{"status": 202, "headers": {"x-test": "1"}, "sse": []}]})
        _, reply = self.stream()
        self.assertEqual((reply.status, reply.getheader("x-test"), reply.read()),
                         (202, "1", b"data: [DONE]\n\n"))

    def test_cut_closes_the_connection_inside_the_body(self):
        self.load({self.ROUTE: [{"sse": [{"choices": [{"delta": {"content": "part"}}]}],
                                 "cut": True}]})
        _, reply = self.stream()
        with self.assertRaises(http.client.IncompleteRead) as caught:
            reply.read()
        self.assertIn(b'"content":"part"', caught.exception.partial)
        self.assertNotIn(b"[DONE]", caught.exception.partial)

    def test_stall_sends_head_and_chunks_then_nothing_without_blocking_others(self):
        self.load({self.ROUTE: [{"sse": [{"first": True}], "stall": True}],
                   "GET /api/v1/models": [{"json": {"data": []}}]})
        connection, reply = self.stream()
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.readline(), b'data: {"first":true}\n')
        self.assertEqual(reply.readline(), b"\n")
        connection.sock.settimeout(0.5)
        with self.assertRaises(TimeoutError):
            reply.readline()
        self.assertEqual(self.server.request("GET", "/api/v1/models")[2], b'{"data":[]}')
        connection.close()
        self.assertEqual(self.server.request("GET", "/api/v1/models")[0], 200)

    def test_gate_holds_a_stream_until_opened_and_reset_closes_gates(self):
        self.load({self.ROUTE: [{"sse": [{"first": 1}, {"second": 2}], "gate": "g", "gate_at": 1},
                                {"sse": [{"only": 1}], "gate": "late"}]})
        connection, reply = self.stream()
        self.assertEqual(reply.readline(), b'data: {"first":1}\n')
        self.assertEqual(reply.readline(), b"\n")
        self.assertFalse(select.select([connection.sock], [], [], 0.5)[0], "held at the gate")
        self.server.open_gate("g")
        self.assertEqual(reply.read(), b'data: {"second":2}\n\ndata: [DONE]\n\n')
        # A gate opened before its stream arrives lets it through; by default
        # the stream waits after its own chunks, before [DONE].
        self.server.open_gate("late")
        self.assertEqual(self.stream()[1].read(), b'data: {"only":1}\n\ndata: [DONE]\n\n')
        self.server.reset()
        self.load({self.ROUTE: [{"sse": [{"only": 1}], "gate": "late"}]})
        connection, reply = self.stream()
        self.assertEqual(reply.readline(), b'data: {"only":1}\n')
        self.assertEqual(reply.readline(), b"\n")
        self.assertFalse(select.select([connection.sock], [], [], 0.5)[0], "reset closed the gate")

    def test_gate_is_checked_when_loaded(self):
        for entry, message in [({"json": {}, "gate": "g"}, "belong to stream entries"),
                               ({"sse": [], "gate": ""}, "non-empty name"),
                               ({"sse": [], "gate_at": 1}, "needs a gate"),
                               ({"sse": [], "gate": "g", "gate_at": -1}, "non-negative")]:
            with self.assertRaises(Exception) as caught:
                self.load({self.ROUTE: [entry]})
            self.assertIn(message, str(caught.exception), entry)

    def test_hang_sends_not_even_the_head(self):
        self.load({self.ROUTE: [{"hang": True}]})
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=0.3)
        connection.request("POST", "/api/v1/chat/completions", body="{}")
        with self.assertRaises(TimeoutError):
            connection.getresponse()
        connection.close()

    def test_cut_without_a_stream_closes_before_any_reply(self):
        self.load({self.ROUTE: [{"cut": True}]})
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(connection.close)
        connection.request("POST", "/api/v1/chat/completions", body="{}")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError)):
            connection.getresponse()
        self.assertEqual(len(self.server.log_entries()), 1)

    def test_sse_raw_is_sent_byte_for_byte(self):
        self.load({self.ROUTE: [{"sse_raw": "data: {\"a\":1}\n\ndata: [DONE] trailing"}]})
        self.assertEqual(self.stream()[1].read(), b'data: {"a":1}\n\ndata: [DONE] trailing')

    def test_recorded_stream_file_is_replayed_byte_for_byte(self):
        folder = shared_dir() / "fixtures" / "sse-recorded"
        recorded = sorted(folder.glob("*.sse")) if folder.is_dir() else []
        if not recorded:
            self.skipTest(f"no recorded streams in {folder} (set ORVANE_SHARED_DIR)")
        expected = json.loads((folder / "expected.json").read_text())
        first = recorded[0]
        self.load({self.ROUTE: [{"sse_file": first.name, "delay_ms": 1}]}, base=folder)
        body = self.stream()[1].read()
        self.assertEqual(body, first.read_bytes())
        self.assertIn(first.name, expected)
        # Absolute paths work as well.
        self.load({self.ROUTE: [{"sse_file": str(first), "split_bytes": 7}]})
        self.assertEqual(self.stream()[1].read(), first.read_bytes())


class SiteGroup(ServerCase):
    def test_explorer_sets_a_session_cookie_once(self):
        site = site_group
        _, reply = raw_request(self, self.server, "GET", "/desktop/explorer")
        reply.read()
        cookie = reply.getheader("Set-Cookie")
        sid = re.match(r"sid=([0-9a-f]{32}); Path=/; Max-Age=\d+; HttpOnly; SameSite=Lax$", cookie)
        self.assertIsNotNone(sid, cookie)
        self.assertEqual(self.server.sessions(), [sid.group(1)])
        _, reply = raw_request(self, self.server, "GET", "/desktop/explorer",
                               headers={"Cookie": f"sid={sid.group(1)}"})
        body = reply.read()
        self.assertIsNone(reply.getheader("Set-Cookie"))
        self.assertEqual(page_elements(body)["project-link-demo-project"]["href"],
                         "/desktop/explorer/project/demo-project")
        self.assertIn("demo-project", site.PROJECTS)

    def test_explorer_takes_a_chosen_sid_and_extra_cookies(self):
        _, reply = raw_request(self, self.server, "GET",
                               "/desktop/explorer?sid=student-1&cookie=theme%3Da%3Db%20c")
        reply.read()
        cookies = reply.headers.get_all("Set-Cookie")
        self.assertTrue(cookies[0].startswith("sid=student-1;"))
        self.assertTrue(cookies[1].startswith("theme=a=b c;"))

    def test_project_page_links(self):
        site = site_group
        origin = self.server.origin
        status, _, body = self.server.request("GET", "/desktop/explorer/project/demo-project")
        self.assertEqual(status, 200)
        elements = page_elements(body)
        workspace = urlsplit(elements["open-workspace"]["href"])
        self.assertEqual((workspace.scheme, workspace.netloc), ("orvane", "open"))
        self.assertEqual(parse_qsl(workspace.query), [
            ("server", origin), ("project", "demo-project"), ("name", "데모 프로젝트"),
            ("activity", "activity-1"), ("activityName", "첫 번째 활동"), ("view", "workspace")])
        self.assertEqual(parse_qsl(urlsplit(elements["open-project"]["href"]).query),
                         [("server", origin), ("project", "demo-project"), ("name", "데모 프로젝트")])
        external = urlsplit(elements["external-link"]["href"])
        self.assertEqual((external.scheme, external.netloc), ("orvane", "external"))
        self.assertEqual(parse_qsl(external.query), [("url", site.EXTERNAL_URL)])
        self.assertEqual(elements["new-window-link"]["target"], "_blank")
        self.assertTrue(elements["new-window-link"]["href"].startswith(origin + "/"))
        self.assertIn("window.open(", elements["window-open-button"]["onclick"])
        self.assertIn("desktop-global", elements)

    def test_project_page_query_overrides_link_values(self):
        _, _, body = self.server.request(
            "GET", "/desktop/explorer/project/p-9?activity=a-2&activityName=%ED%99%9C&name=N&view=home")
        query = dict(parse_qsl(urlsplit(page_elements(body)["open-workspace"]["href"]).query))
        self.assertEqual((query["project"], query["activity"], query["activityName"], query["name"],
                          query["view"]), ("p-9", "a-2", "활", "N", "home"))

    def test_download_serves_fixed_bytes_as_an_attachment(self):
        site = site_group
        cases = [
            ("default", "", f'attachment; filename="{site.DOWNLOAD_NAME}"'),
            ("chosen", "?name=notes.txt", 'attachment; filename="notes.txt"'),
            ("unsafe", "?name=..%2F%22x%0D%0A.txt",
             "attachment; filename=\"../_x.txt\"; filename*=UTF-8''..%2F%22x.txt"),
            ("korean", "?name=%EC%9E%90%EB%A3%8C.txt",
             "attachment; filename=\"??.txt\"; filename*=UTF-8''%EC%9E%90%EB%A3%8C.txt"),
        ]
        for name, query, disposition in cases:
            with self.subTest(name):
                status, headers, body = self.server.request("GET", "/desktop/explorer/download" + query)
                self.assertEqual((status, body), (200, site.DOWNLOAD_BYTES))
                self.assertEqual(headers["Content-Disposition"], disposition)


class ModelGroup(ServerCase):
    def test_models_built_in(self):
        status, headers, data = self.server.request("GET", "/api/v1/models")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        entry = json.loads(data)["data"][0]
        self.assertEqual((entry["id"], entry["root"], entry["orvane"]),
                         ("default", model_group.MODEL_ROOT, model_group.MODEL_FACTS))

    def test_chat_completions_built_in_stream(self):
        _, reply = raw_request(self, self.server, "POST", "/api/v1/chat/completions",
                               {"model": "default", "stream": True, "messages": []})
        events = [line[6:] for line in reply.read().decode().split("\n") if line.startswith("data: ")]
        self.assertEqual(events[-1], "[DONE]")
        chunks = [json.loads(event) for event in events[:-1]]
        text = "".join(c["choices"][0]["delta"].get("content", "") for c in chunks if c["choices"])
        self.assertEqual(text, model_group.REPLY_TEXT)
        self.assertEqual(chunks[-1]["choices"], [])
        self.assertEqual(chunks[-1]["usage"], model_group.USAGE)

    def test_chat_completions_refuses_a_body_that_is_not_json(self):
        status, _, data = self.server.request("POST", "/api/v1/chat/completions", "not json")
        self.assertEqual(status, 400)
        self.assertIn("message", json.loads(data)["error"])

    def test_route_groups_are_discovered(self):
        status, _, data = self.server.request("GET", "/__test/routes")
        listing = json.loads(data)
        self.assertIn("model", listing["groups"])
        self.assertIn("site", listing["groups"])
        self.assertIn({"method": "POST", "pattern": "/api/v1/chat/completions", "group": "model"},
                      listing["routes"])


class ActivityGroup(ServerCase):
    def get(self, path, cookie="sid=student-1"):
        status, _, data = self.server.request("GET", path, headers={"Cookie": cookie} if cookie else {})
        return status, json.loads(data)

    def test_session_and_activity_are_required(self):
        cases = [
            ("/api/desktop/activity?activityId=a1", None, 401),
            ("/api/desktop/activity?activityId=a1", "theme=dark", 401),
            ("/api/desktop/activity", "sid=s", 400),
            ("/api/desktop/build/outputs?activityId=a1", None, 401),
            ("/api/desktop/build/outputs", "sid=s", 400),
            ("/api/desktop/build/outputs?activityId=a1&outputActivityId=nope", "sid=s", 404),
            ("/api/desktop/build/outputs?activityId=a1", "sid=outsider-1", 403),
            ("/api/desktop/build/outputs?activityId=server-error", "sid=s", 500),
        ]
        for path, cookie, expected in cases:
            with self.subTest(path=path, cookie=cookie):
                status, reply = self.get(path, cookie)
                self.assertEqual(status, expected)
                self.assertIsInstance(reply["error"], str)

    def test_assignment_names_the_activity_and_project(self):
        status, reply = self.get("/api/desktop/activity?projectId=p1&activityId=a1")
        self.assertEqual(status, 200)
        self.assertEqual(list(reply), ["project", "session", "activity"])
        self.assertEqual((reply["project"]["id"], reply["activity"]["id"]), ("p1", "a1"))
        self.assertEqual(reply["activity"]["title"], activity_group.ASSIGNMENT["activity"]["title"])

    def test_outputs_list_and_one_output(self):
        status, reply = self.get("/api/desktop/build/outputs?activityId=a1")
        self.assertEqual(status, 200)
        listed = reply["outputs"]
        self.assertEqual([o["activityType"] for o in listed], ["brainstorm", "document", "design"])
        for item, output in zip(listed, activity_group.OUTPUTS):
            self.assertEqual(item["chars"], len(output["text"]))
        status, reply = self.get("/api/desktop/build/outputs?activityId=a1&outputActivityId=design-1")
        self.assertEqual(status, 200)
        self.assertEqual(reply["output"]["text"], activity_group.OUTPUTS[2]["text"])
        self.assertIn("<main>", reply["output"]["html"])


class ReposGroup(ServerCase):
    def git(self, *words, cwd=None, cookie="sid=s1"):
        command = ["git", "-c", "user.name=T", "-c", "user.email=t@t"]
        if cookie:
            command += ["-c", f"http.extraHeader=Cookie: {cookie}"]
        environment = dict(os.environ, GIT_TERMINAL_PROMPT="0", GIT_CONFIG_NOSYSTEM="1")
        return subprocess.run(command + list(words), cwd=cwd, env=environment,
                              capture_output=True, text=True, check=False)

    def test_clone_and_push_with_the_cookie_refused_without(self):
        root = self.server.folder / "root" / "git"
        root.mkdir(parents=True, exist_ok=True)
        bare = root / "team.git"
        self.assertEqual(self.git("init", "-q", "--bare", "-b", "main", str(bare)).returncode, 0)
        url = f"http://127.0.0.1:{self.server.port}/git/team.git"
        with tempfile.TemporaryDirectory() as folder:
            clone = os.path.join(folder, "clone")
            done = self.git("clone", "-q", url, clone)
            self.assertEqual(done.returncode, 0, done.stderr)
            pathlib.Path(clone, "a.txt").write_text("a\n")
            self.git("add", "a.txt", cwd=clone)
            self.git("commit", "-q", "-m", "first", cwd=clone)
            done = self.git("push", "-q", "origin", "main", cwd=clone)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(self.git("log", "--format=%s", "main", cwd=str(bare)).stdout, "first\n")
            self.assertNotEqual(self.git("fetch", "-q", "origin", cwd=clone, cookie=None).returncode, 0)
        status, _, body = self.server.request("GET", "/git/team.git/info/refs?service=git-upload-pack")
        self.assertEqual(status, 401)
        self.assertIsInstance(json.loads(body)["error"], str)
        status, _, _ = self.server.request("GET", "/git/team.git/info/refs?service=git-upload-pack",
                                           headers={"Cookie": "sid=s1"})
        self.assertEqual(status, 200)
        status, _, _ = self.server.request("GET", "/git/none/info/refs", headers={"Cookie": "sid=s1"})
        self.assertEqual(status, 404)


class DeployGroup(ServerCase):
    COOKIE = {"Cookie": "sid=student-1"}

    def call(self, method, path, body=b"", headers=None, cookie=True):
        sent = dict(self.COOKIE if cookie else {})
        sent.update(headers or {})
        status, _, data = self.server.request(method, path, body, headers=sent)
        return status, json.loads(data)

    @staticmethod
    def packed(names):
        buffer = io.BytesIO()
        with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0, compresslevel=6) as zipped:
            with tarfile.open(fileobj=zipped, mode="w") as archive:
                for name in names:
                    info = tarfile.TarInfo(name)
                    info.size = 2
                    archive.addfile(info, io.BytesIO(b"hi"))
        return buffer.getvalue()

    def prepare(self, activity="a1"):
        return self.call("POST", "/api/desktop/apps/prepare",
                         json.dumps({"activityId": activity, "projectId": "p1"}).encode())

    def test_every_route_needs_the_session(self):
        for method, path in [("POST", "/api/desktop/apps/prepare"), ("POST", "/api/desktop/apps/app-1/versions"),
                             ("PUT", "/api/desktop/apps/app-1/thumb"), ("GET", "/api/desktop/apps/?activityId=a1")]:
            with self.subTest(path=path):
                status, reply = self.call(method, path, cookie=False)
                self.assertEqual(status, 401)
                self.assertIsInstance(reply["error"], str)

    def test_prepare_upload_thumb_and_status(self):
        status, reply = self.prepare()
        self.assertEqual(status, 200)
        self.assertEqual((reply["app"]["id"], reply["app"]["url"], reply["app"]["base"], reply["app"]["live"]),
                         ("app-1", "/apps/app-1/", "/apps/app-1/", False))
        self.assertEqual(self.prepare()[1]["app"]["id"], "app-1")
        self.assertEqual(self.prepare("a2")[1]["app"]["id"], "app-2")

        status, reply = self.call("POST", "/api/desktop/apps/app-1/versions?commit=abc123",
                                  self.packed(["public/index.html", "server.js"]))
        self.assertEqual(status, 200, reply)
        self.assertTrue(reply["app"]["live"])
        self.assertEqual(reply["app"]["commitSha"], "abc123")
        self.assertIsInstance(reply["app"]["deployedAt"], str)
        kept = pathlib.Path(self.server.folder, "root", "apps", "app-1", "version-1.tar.gz")
        self.assertTrue(kept.is_file())

        status, reply = self.call("PUT", "/api/desktop/apps/app-1/thumb", b"\x89PNG", {"Content-Type": "image/png"})
        self.assertEqual((status, reply), (200, {}))
        self.assertEqual(pathlib.Path(kept.parent, "thumb.type").read_text(), "image/png")

        status, reply = self.call("GET", "/api/desktop/apps/?projectId=p1&activityId=a1")
        self.assertEqual((status, reply["canDeploy"], reply["app"]["id"]), (200, True, "app-1"))
        status, reply = self.call("GET", "/api/desktop/apps/?projectId=p1&activityId=other")
        self.assertEqual(reply, {"app": None, "canDeploy": True})

    def test_uploads_that_are_refused(self):
        self.prepare()
        cases = [
            ("not gzip", b"plain bytes", 400),
            ("gzip with a time stamp", gzip.compress(b"x", mtime=1), 400),
            ("no server.js", self.packed(["public/index.html"]), 400),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                status, reply = self.call("POST", "/api/desktop/apps/app-1/versions", body)
                self.assertEqual(status, expected)
                self.assertIsInstance(reply["error"], str)
        status, _ = self.call("POST", "/api/desktop/apps/nope/versions", self.packed(["public/index.html", "server.js"]))
        self.assertEqual(status, 404)

    def test_controls(self):
        self.prepare()
        self.call("POST", "/__deploy/control", json.dumps({"canDeploy": False, "disabled": True}).encode())
        status, reply = self.call("GET", "/api/desktop/apps/?projectId=p1&activityId=a1")
        self.assertEqual((reply["canDeploy"], reply["app"]["disabled"]), (False, True))
        self.server.reset()
        self.prepare()
        status, reply = self.call("GET", "/api/desktop/apps/?projectId=p1&activityId=a1")
        self.assertEqual((reply["canDeploy"], reply["app"]["disabled"]), (True, False))

class Updates(ServerCase):
    """The manifest and packages are files of {root}/downloads/."""

    def test_manifest_and_package_come_from_the_downloads_folder(self):
        downloads = pathlib.Path(self.server.folder) / "root" / "downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, downloads, True)
        status, _, _ = self.server.request("GET", "/downloads/latest.json")
        self.assertEqual(status, 404)
        (downloads / "latest.json").write_text('{"version":"0.2.16"}')
        (downloads / "orvane-0.2.16").write_bytes(b"\x7fELF\x00bytes")
        status, headers, body = self.server.request("GET", "/downloads/latest.json")
        self.assertEqual((status, headers["Content-Type"], json.loads(body)),
                         (200, "application/json", {"version": "0.2.16"}))
        status, headers, body = self.server.request("GET", "/downloads/orvane-0.2.16")
        self.assertEqual((status, headers["Content-Type"], body),
                         (200, "application/octet-stream", b"\x7fELF\x00bytes"))
        for missing in ("/downloads/none", "/downloads/..", "/downloads/%2e%2e"):
            status, _, _ = self.server.request("GET", missing)
            self.assertEqual(status, 404, missing)


class TeamSolo(ServerCase):
    def test_a_project_listed_solo_has_no_team(self):
        cookie = {"Cookie": "sid=s1"}
        self.assertEqual(self.server.request("POST", "/__test/team", {"solo": ["own"]})[0], 200)
        ask = {"projectId": "own", "activityId": "a1", "deviceId": "d1"}
        self.assertEqual(self.server.request("GET", "/api/desktop/build/state?projectId=own&activityId=a1",
                                             headers=cookie)[0], 403)
        self.assertEqual(self.server.request("POST", "/api/desktop/build/lease", ask, cookie)[0], 403)
        status, _, body = self.server.request("GET", "/api/desktop/build/state?projectId=shared&activityId=a1",
                                              headers=cookie)
        self.assertEqual((status, json.loads(body)["team"]["id"]), (200, "team-shared"))
        # A reset gives every project its team again.
        self.server.reset()
        self.assertEqual(self.server.request("POST", "/api/desktop/build/lease", ask, cookie)[0], 200)



class TeamLeasePassing(ServerCase):
    """Orders running on a device that lost the lease go back to the queue."""

    def post(self, path, sid, body):
        status, _, reply = self.server.request("POST", path, dict(body, projectId="p1", activityId="a1"),
                                               {"Cookie": f"sid={sid}"})
        self.assertEqual(status, 200, reply)
        return json.loads(reply)

    def orders(self):
        status, _, body = self.server.request("GET", "/api/desktop/build/state?projectId=p1&activityId=a1",
                                              headers={"Cookie": "sid=alice"})
        self.assertEqual(status, 200)
        return {order["id"]: order for order in json.loads(body)["orders"]}

    def wait_lease_expired(self):
        """Bounded polling until the state shows no lease holder."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            status, _, body = self.server.request("GET", "/api/desktop/build/state?projectId=p1&activityId=a1",
                                                  headers={"Cookie": "sid=alice"})
            if status == 200 and json.loads(body)["lease"] is None:
                return
            time.sleep(0.05)
        self.fail("the lease did not run out")

    def lease(self, sid, device, **flags):
        return self.post("/api/desktop/build/lease", sid,
                         {"deviceId": device, "release": False, "takeover": False, "force": False, **flags})

    def start_order_on_alice(self, mode="build"):
        """Alice's device leads and runs one order; answers its id."""
        self.assertTrue(self.lease("alice", "da")["leader"])
        order = self.post("/api/desktop/build/orders", "alice", {"text": "t", "mode": mode})
        path = "/api/desktop/build/orders/claim" + ("-plan" if mode == "plan" else "")
        claimed = self.post(path, "alice", {"deviceId": "da"})["order"]
        self.assertEqual((claimed["id"], claimed["status"], claimed["runnerDeviceId"]),
                         (order["id"], "running", "da"))
        return order["id"]

    def test_lease_passing_requeues_the_old_holders_running_orders(self):
        cases = [
            # (name, settings, how bob gets the lease, whether the order is re-queued)
            ("forced takeover", {}, lambda: self.lease("bob", "db", takeover=True, force=True), True),
            ("granted takeover", {"takeover": "grant"}, lambda: self.lease("bob", "db", takeover=True), True),
            ("lease ran out", {"ttl": 2}, lambda: (self.wait_lease_expired(), self.lease("bob", "db"))[1], True),
            ("released", {}, lambda: (self.lease("alice", "da", release=True), self.lease("bob", "db"))[1], True),
            ("pending takeover", {}, lambda: self.lease("bob", "db", takeover=True), False),
            ("renewed by the holder", {}, lambda: self.lease("alice", "da"), False),
        ]
        for name, settings, get_lease, passed in cases:
            with self.subTest(name):
                self.server.reset()
                if settings:
                    self.assertEqual(self.server.request("POST", "/__test/team", settings)[0], 200)
                order_id = self.start_order_on_alice()
                self.post("/api/desktop/build/orders/progress", "alice",
                          {"deviceId": "da", "orderId": order_id, "steps": [{"role": "notice"}]})
                reply = get_lease()
                order = self.orders()[order_id]
                if passed:
                    self.assertTrue(reply["leader"])
                    self.assertEqual((order["status"], order["runnerDeviceId"], order["startedAt"], order["steps"]),
                                     ("queued", None, None, []))
                    # The new holder claims it.
                    claimed = self.post("/api/desktop/build/orders/claim", "bob", {"deviceId": "db"})["order"]
                    self.assertEqual((claimed["id"], claimed["runnerDeviceId"]), (order_id, "db"))
                else:
                    self.assertEqual((order["status"], order["runnerDeviceId"]), ("running", "da"))

    def test_the_same_device_taking_its_expired_lease_again_keeps_its_orders(self):
        self.assertEqual(self.server.request("POST", "/__test/team", {"ttl": 2})[0], 200)
        order_id = self.start_order_on_alice()
        self.wait_lease_expired()
        self.assertTrue(self.lease("alice", "da")["leader"])
        self.assertEqual(self.orders()[order_id]["status"], "running")

    def test_a_plan_order_stays_with_its_authors_device(self):
        order_id = self.start_order_on_alice(mode="plan")
        self.assertTrue(self.lease("bob", "db", takeover=True, force=True)["leader"])
        order = self.orders()[order_id]
        self.assertEqual((order["status"], order["runnerDeviceId"]), ("running", "da"))


if __name__ == "__main__":
    unittest.main()
