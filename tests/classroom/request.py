"""One received request, as handlers, `when` conditions and the log see it."""
import base64
import json
import time
from urllib.parse import parse_qsl


class Request:
    def __init__(self, method, target, headers, body, context):
        self.method = method.upper()
        path, _, query = target.partition("?")
        self.path = path
        self.query_string = query
        self.query = parse_qsl(query, keep_blank_values=True)
        self.headers = headers  # dict: lower-cased name -> value, in order
        self.body = body  # bytes
        self.context = context
        self.params = {}
        self.time_ms = int(time.time() * 1000)
        try:
            self.text = body.decode("utf-8")
            self.text_exact = True
        except UnicodeDecodeError:
            self.text = body.decode("utf-8", errors="replace")
            self.text_exact = False
        self.json = None
        if body:
            try:
                self.json = json.loads(self.text)
            except ValueError:
                self.json = None

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    def query_value(self, name, default=None):
        """The first value of a query key."""
        for key, value in self.query:
            if key == name:
                return value
        return default

    def query_values(self, name):
        return [value for key, value in self.query if key == name]

    @property
    def cookies(self):
        """Cookie header as a dict; the first of a repeated name wins."""
        found = {}
        for piece in self.headers.get("cookie", "").split(";"):
            name, sep, value = piece.strip().partition("=")
            if sep and name and name not in found:
                found[name] = value
        return found

    def session(self):
        """The session id of the class site (cookie `sid`), or None."""
        return self.cookies.get("sid") or None

    def last_user_text(self):
        """Text of the last message with role 'user' in a chat body, or ''."""
        messages = self.json.get("messages") if isinstance(self.json, dict) else None
        if not isinstance(messages, list):
            return ""
        for message in reversed(messages):
            if isinstance(message, dict) and message.get("role") == "user":
                return content_text(message.get("content"))
        return ""

    def log_entry(self):
        query = {}
        for key, value in self.query:
            if key in query:
                previous = query[key]
                query[key] = previous + [value] if isinstance(previous, list) else [previous, value]
            else:
                query[key] = value
        entry = {
            "t": self.time_ms,
            "method": self.method,
            "path": self.path,
            "query": query,
            "query_raw": self.query_string,
            "headers": self.headers,
            "body_raw": self.text,
            "body": self.json,
        }
        if not self.text_exact:
            entry["body_b64"] = base64.b64encode(self.body).decode("ascii")
        return entry


def content_text(content):
    """Message content as text: a string, or the text parts of a list."""
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(part.get("text", "") for part in content
                       if isinstance(part, dict) and isinstance(part.get("text"), str))
    return ""
