"""Scripted replies: a JSON object from a route key to a list of entries.

Selection for a request (see README.md, "Scripts"):
- the key is "METHOD /path" with the request's own path, else the pattern of
  the route that matched ("GET /desktop/explorer/project/{id}");
- entries whose `when` holds for the request are preferred over entries
  without `when`; among the chosen ones each entry is used once, in order,
  and the last one repeats;
- when no entry applies, the route's built-in behaviour answers.
"""
import json
import os
import threading


FORMS = ("json", "body", "sse", "sse_file", "sse_raw", "hang")
ENTRY_KEYS = set(FORMS) | {"status", "headers", "delay_ms", "done", "cut", "stall",
                          "split_bytes", "when", "note", "gate", "gate_at"}
WHEN_KEYS = {"header", "query", "cookie", "body_contains", "last_user_contains", "not"}
METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "*"}


class ScriptError(ValueError):
    pass


def parse_script(data, base_dir):
    """Checks a script and answers {key: [entry, ...]} with sse_file made absolute."""
    if not isinstance(data, dict):
        raise ScriptError("a script is a JSON object from route key to a list of entries")
    script = {}
    for key, entries in data.items():
        method, sep, path = key.partition(" ")
        if not sep or method not in METHODS or not path.startswith("/"):
            raise ScriptError(f"bad route key {key!r}: write it as \"POST /api/v1/chat/completions\"")
        if isinstance(entries, dict):
            entries = [entries]
        if not isinstance(entries, list) or not entries:
            raise ScriptError(f"{key}: expected a non-empty list of entries")
        script[key] = [_check_entry(f"{key}[{index}]", entry, base_dir)
                       for index, entry in enumerate(entries)]
    return script


def _check_entry(where, entry, base_dir):
    if not isinstance(entry, dict):
        raise ScriptError(f"{where}: an entry is a JSON object")
    unknown = set(entry) - ENTRY_KEYS
    if unknown:
        raise ScriptError(f"{where}: unknown keys {sorted(unknown)} (known: {sorted(ENTRY_KEYS)})")
    forms = [form for form in FORMS if form in entry]
    if len(forms) > 1:
        raise ScriptError(f"{where}: only one of {forms} may be given")
    if "status" in entry and not (isinstance(entry["status"], int) and 100 <= entry["status"] <= 599):
        raise ScriptError(f"{where}: status must be an integer from 100 to 599")
    headers = entry.get("headers", {})
    if not isinstance(headers, dict) or not all(
            isinstance(v, str) or (isinstance(v, list) and all(isinstance(i, str) for i in v))
            for v in headers.values()):
        raise ScriptError(f"{where}: headers must map names to strings (or lists of strings)")
    for name, values in headers.items():
        for value in values if isinstance(values, list) else [values]:
            if any(ch in name + value for ch in "\r\n"):
                raise ScriptError(f"{where}: header {name!r} holds a line break")
            try:
                (name + value).encode("latin-1")
            except UnicodeEncodeError:
                raise ScriptError(f"{where}: header {name!r} is not Latin-1 text "
                                  "(percent-encode it)") from None
    for number in ("delay_ms", "split_bytes", "gate_at"):
        if number in entry and not (isinstance(entry[number], int) and entry[number] >= 0):
            raise ScriptError(f"{where}: {number} must be a non-negative integer")
    if "body" in entry and not isinstance(entry["body"], str):
        raise ScriptError(f"{where}: body must be a string (use json for JSON values)")
    if "sse" in entry and not isinstance(entry["sse"], list):
        raise ScriptError(f"{where}: sse must be a list of chunks")
    if "sse_raw" in entry and not isinstance(entry["sse_raw"], str):
        raise ScriptError(f"{where}: sse_raw must be a string")
    if "gate" in entry and not (isinstance(entry["gate"], str) and entry["gate"]):
        raise ScriptError(f"{where}: gate must be a non-empty name")
    if ("gate" in entry or "gate_at" in entry) and not any(f in entry for f in ("sse", "sse_file", "sse_raw")):
        raise ScriptError(f"{where}: gate and gate_at belong to stream entries")
    if "gate_at" in entry and "gate" not in entry:
        raise ScriptError(f"{where}: gate_at needs a gate")
    checked = dict(entry)
    if "sse_file" in entry:
        path = entry["sse_file"]
        if not isinstance(path, str) or not path:
            raise ScriptError(f"{where}: sse_file must be a path")
        path = os.path.join(base_dir, path) if base_dir else path
        if not os.path.isfile(path):
            raise ScriptError(f"{where}: sse_file {path} does not exist")
        checked["sse_file"] = os.path.abspath(path)
    if "when" in entry:
        _check_when(where, entry["when"])
    return checked


def _check_when(where, when):
    if not isinstance(when, dict) or not when:
        raise ScriptError(f"{where}: when must be a non-empty object")
    unknown = set(when) - WHEN_KEYS
    if unknown:
        raise ScriptError(f"{where}: unknown when keys {sorted(unknown)} (known: {sorted(WHEN_KEYS)})")
    for table in ("header", "query", "cookie"):
        if table in when:
            values = when[table]
            if not isinstance(values, dict) or not all(
                    v is None or isinstance(v, (str, bool)) for v in values.values()):
                raise ScriptError(f"{where}: when.{table} maps names to a text, true or null")
    for text in ("body_contains", "last_user_contains"):
        if text in when and not isinstance(when[text], str):
            raise ScriptError(f"{where}: when.{text} must be a string")
    if "not" in when:
        _check_when(where + ".not", when["not"])


def _table_holds(expected, actual):
    for name, want in expected.items():
        have = actual(name)
        if want is None or want is False:
            if have is not None:
                return False
        elif want is True:
            if have is None:
                return False
        elif have != want:
            return False
    return True


def when_holds(when, request):
    """All conditions of a `when` hold for the request."""
    if "header" in when and not _table_holds(when["header"], lambda n: request.header(n)):
        return False
    if "query" in when and not _table_holds(when["query"], request.query_value):
        return False
    if "cookie" in when and not _table_holds(when["cookie"], request.cookies.get):
        return False
    if "body_contains" in when and when["body_contains"] not in request.text:
        return False
    if "last_user_contains" in when and when["last_user_contains"] not in request.last_user_text():
        return False
    if "not" in when and when_holds(when["not"], request):
        return False
    return True


class ScriptPlayer:
    """The loaded script and how often each entry was used; thread-safe."""

    def __init__(self):
        self._lock = threading.Lock()
        self._source = {}
        self._script = {}
        self._used = {}

    def load(self, data, base_dir):
        script = parse_script(data, base_dir)
        with self._lock:
            self._source = data
            self._script = script
            self._used = {key: [0] * len(entries) for key, entries in script.items()}
        return sorted(script)

    def rewind(self):
        with self._lock:
            self._used = {key: [0] * len(entries) for key, entries in self._script.items()}

    def state(self):
        with self._lock:
            return {"script": self._source, "used": {k: list(v) for k, v in self._used.items()}}

    def pick(self, keys, request):
        """The entry that answers the request, or None for the built-in reply."""
        with self._lock:
            for key in keys:
                entries = self._script.get(key)
                if not entries:
                    continue
                chosen = [i for i, e in enumerate(entries)
                          if "when" in e and when_holds(e["when"], request)]
                if not chosen:
                    chosen = [i for i, e in enumerate(entries) if "when" not in e]
                if not chosen:
                    continue
                used = self._used[key]
                index = next((i for i in chosen if used[i] == 0), chosen[-1])
                used[index] += 1
                return entries[index]
        return None


def load_file(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)
