"""Web pages for the agent's fetch_url tool: nothing to do with the class
server's API, but a loopback page server is what the tool's tests need.

- /fetch/page: HTML with a charset parameter (reduced to text by the tool)
- /fetch/data.json: JSON (returned as raw text)
- /fetch/missing: a 404 with an HTML page
- /fetch/moved: a 302 to /fetch/page
- /fetch/endless: a body that never ends (the tool must stop on its own)
- /fetch/doctype: an upper-case doctype served as text/plain (counts as HTML)
- /fetch/upper-tag: an upper-case html tag without doctype, text/plain (stays text)
"""
PAGE = ("<!doctype html><html><head><title>T</title><style>p{}</style></head>"
        "<body><h1>Hello caf\u00e9</h1><p>First &amp; second</p><script>var x;</script>"
        "<p>Next</p></body></html>")

ENDLESS_PIECE = ("endless line of text\n" * 3277).encode("utf-8")  # about 64 KiB


def _html(status, body):
    return {"status": status, "headers": {"Content-Type": "text/html; charset=UTF-8"}, "body": body}


def _write_endless(handler, request):
    handler.send_response(200)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    try:
        while not handler.server.stopping.is_set():
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(ENDLESS_PIECE), ENDLESS_PIECE))
            handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError, OSError):
        pass
    handler.close_connection = True


def register(router):
    router.get("/fetch/page", lambda request: _html(200, PAGE))
    router.get("/fetch/data.json", lambda request: {"json": {"b": [1, 2], "a": "x"}})
    router.get("/fetch/missing", lambda request: _html(404, "<html><body><p>No such page</p></body></html>"))
    router.get("/fetch/moved", lambda request: {"status": 302, "headers": {"Location": "/fetch/page"},
                                                "body": ""})
    router.get("/fetch/endless", lambda request: {"write": _write_endless})
    router.get("/fetch/doctype", lambda request: {
        "body": "\n\n  <!DOCTYPE HTML>\n<html><body><p>Upper</p><p>case</p></body></html>"})
    router.get("/fetch/upper-tag", lambda request: {"body": "<HTML><p>kept</p></HTML>"})

