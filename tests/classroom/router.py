"""Route table of the test class server.

Route groups (modules in routes/) add their handlers here through
`register(router)`. A handler takes a `Request` and answers a reply entry:
the same dictionary a script holds (see replies.py), so built-in and scripted
replies go through one writer.
"""
import re

_PARAM = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)(\.\.\.)?\}")


def compile_pattern(pattern):
    """'/a/{id}/b' -> regex; '{name}' is one path segment, '{name...}' the rest."""
    if not pattern.startswith("/"):
        raise ValueError(f"route pattern must start with '/': {pattern!r}")
    parts = []
    names = []
    position = 0
    for match in _PARAM.finditer(pattern):
        parts.append(re.escape(pattern[position:match.start()]))
        names.append(match.group(1))
        parts.append("(.+)" if match.group(2) else "([^/]+)")
        position = match.end()
    parts.append(re.escape(pattern[position:]))
    return re.compile("^" + "".join(parts) + "$"), names


class Route:
    def __init__(self, method, pattern, handler, group):
        self.method = method.upper()
        self.pattern = pattern
        self.handler = handler
        self.group = group
        self.regex, self.names = compile_pattern(pattern)

    @property
    def key(self):
        return f"{self.method} {self.pattern}"

    def describe(self):
        return {"method": self.method, "pattern": self.pattern, "group": self.group}


class Router:
    """Routes in the order they were added; the first match wins."""

    def __init__(self, context):
        self.context = context
        self.group = None
        self._routes = []
        self._reset_hooks = []
        self._controls = {}

    def add(self, method, pattern, handler):
        """Adds a route; method is an HTTP method or '*' for any."""
        for route in self._routes:
            if route.method == method.upper() and route.pattern == pattern:
                raise ValueError(f"route {route.key} added twice "
                                 f"(groups {route.group} and {self.group})")
        self._routes.append(Route(method, pattern, handler, self.group))
        return handler

    def get(self, pattern, handler):
        return self.add("GET", pattern, handler)

    def post(self, pattern, handler):
        return self.add("POST", pattern, handler)

    def on_reset(self, hook):
        """hook() runs on POST /__test/reset: drop the group's in-memory state."""
        self._reset_hooks.append(hook)
        return hook

    def control(self, method, name, handler):
        """Adds a test control of the group: `METHOD /__test/{name}`."""
        key = (method.upper(), name)
        if key in self._controls:
            raise ValueError(f"test control {method} /__test/{name} added twice")
        self._controls[key] = handler
        return handler

    def find_control(self, method, name):
        return self._controls.get((method.upper(), name))

    def reset(self):
        for hook in self._reset_hooks:
            hook()

    def match(self, method, path):
        """Answers (route, params) for the request, (None, allowed methods)
        when only the method differs, or (None, [])."""
        allowed = []
        for route in self._routes:
            found = route.regex.match(path)
            if not found:
                continue
            if route.method in ("*", method.upper()) or (method.upper() == "HEAD"
                                                          and route.method == "GET"):
                return route, dict(zip(route.names, found.groups()))
            allowed.append(route.method)
        return None, allowed

    def describe(self):
        return [route.describe() for route in self._routes]
