"""Writes one reply entry (scripted or built-in) to the client.

Entry forms (also documented in README.md):
- {"status", "headers", "json"}          JSON body
- {"status", "headers", "body"}          text body ("" for an empty body)
- {"status", "headers"}                  `{}` as body: JSON APIs never answer nothing
- {"sse": [...], "delay_ms", "done", "cut", "stall", "split_bytes", "gate", "gate_at"}
- {"sse_file": path} / {"sse_raw": text} with the same stream options
- {"hang": true}                         accept the request, never answer
- {"cut": true} (no stream form)         close the connection without a reply
Handlers may also answer {"body_bytes": bytes} or {"write": fn(handler, request)}.
"""
import json
import select
import socket
import time

STREAM_FORMS = ("sse", "sse_file", "sse_raw")


class ClientGone(Exception):
    pass


def json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def send(handler, entry, request):
    if "write" in entry:
        entry["write"](handler, request)
    elif entry.get("hang"):
        _pause(handler, entry)
        _wait_until_gone(handler)
        handler.close_connection = True
    elif any(form in entry for form in STREAM_FORMS):
        _send_stream(handler, entry)
    elif entry.get("cut"):
        _pause(handler, entry)
        _cut(handler)  # no reply at all: the connection just ends
    else:
        _pause(handler, entry)
        _send_plain(handler, entry, request)


def _pause(handler, entry):
    delay = entry.get("delay_ms", 0)
    if delay:
        handler.server.stopping.wait(delay / 1000)


def _write_head(handler, status, defaults, headers):
    handler.send_response(status)
    given = {name.lower() for name in headers}
    for name, value in defaults.items():
        if name.lower() not in given:
            handler.send_header(name, value)
    for name, values in headers.items():
        for value in values if isinstance(values, list) else [values]:
            handler.send_header(name, value)
    handler.end_headers()


def _send_plain(handler, entry, request):
    if "json" in entry:
        body, content_type = json_bytes(entry["json"]), "application/json"
    elif "body" in entry:
        body, content_type = entry["body"].encode("utf-8"), "text/plain; charset=utf-8"
    elif "body_bytes" in entry:
        body, content_type = entry["body_bytes"], "application/octet-stream"
    else:
        body, content_type = b"{}", "application/json"
    status = entry.get("status", 200)
    defaults = {"Content-Type": content_type, "Content-Length": str(len(body))}
    if status in (204, 304):  # these never carry a body
        body, defaults = b"", {}
    headers = dict(entry.get("headers", {}))
    # The length is ours to state: a script cannot make it lie by accident.
    headers = {k: v for k, v in headers.items() if k.lower() != "content-length"}
    _write_head(handler, status, defaults, headers)
    if request.method != "HEAD":
        handler.wfile.write(body)
    handler.wfile.flush()


def _ends_with_done(entry):
    if "sse" in entry:
        return entry.get("done", not (entry.get("cut", False) or entry.get("stall", False)))
    return entry.get("done", False)


def stream_pieces(entry):
    """The body of a stream entry as the list of pieces to send one by one."""
    if "sse" in entry:
        pieces = []
        for chunk in entry["sse"]:
            if isinstance(chunk, str):
                pieces.append(chunk.encode("utf-8") + b"\n")
            else:
                pieces.append(b"data: " + json_bytes(chunk) + b"\n\n")
    elif "sse_file" in entry:
        with open(entry["sse_file"], "rb") as handle:
            data = handle.read()
        pieces = [event + b"\n\n" for event in data.split(b"\n\n")]
        pieces[-1] = pieces[-1][:-2]  # the split added a separator after the last event
        pieces = [piece for piece in pieces if piece]
    else:
        pieces = [entry["sse_raw"].encode("utf-8")] if entry["sse_raw"] else []
    if _ends_with_done(entry):
        pieces.append(b"data: [DONE]\n\n")
    size = entry.get("split_bytes", 0)
    if size:
        data = b"".join(pieces)
        pieces = [data[i:i + size] for i in range(0, len(data), size)]
    return pieces


def _send_stream(handler, entry):
    defaults = {"Content-Type": "text/event-stream", "Cache-Control": "no-cache",
                "Transfer-Encoding": "chunked"}
    headers = {k: v for k, v in entry.get("headers", {}).items()
               if k.lower() not in ("content-length", "transfer-encoding")}
    pieces = stream_pieces(entry)
    gate_at = _gate_index(entry, pieces) if "gate" in entry else None
    try:
        _write_head(handler, entry.get("status", 200), defaults, headers)
        handler.wfile.flush()
        for index, piece in enumerate(pieces):
            if index == gate_at:
                _hold_at_gate(handler, entry["gate"])
            _pause(handler, entry)
            if handler.server.stopping.is_set():
                raise ClientGone()
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            handler.wfile.flush()
        if gate_at is not None and gate_at >= len(pieces):
            _hold_at_gate(handler, entry["gate"])
        if entry.get("stall"):
            _wait_until_gone(handler)
            handler.close_connection = True
        elif entry.get("cut"):
            _cut(handler)
        else:
            handler.wfile.write(b"0\r\n\r\n")
            handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError, ClientGone):
        handler.close_connection = True


def _gate_index(entry, pieces):
    """Where a gated stream waits: before piece `gate_at` as sent, by default
    after the entry's own chunks (before `data: [DONE]` and the body's end)."""
    if "gate_at" in entry:
        return entry["gate_at"]
    if entry.get("split_bytes") or not _ends_with_done(entry):
        return len(pieces)
    return len(pieces) - 1


def _hold_at_gate(handler, name):
    """Waits until the test opens the gate; a client that leaves, or the
    server stopping, ends the reply instead."""
    if not _wait_until_gone(handler, handler.server.gates.event(name)):
        raise ClientGone()


def _cut(handler):
    """Closes the connection in the middle of the chunked body."""
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _wait_until_gone(handler, opened=None):
    """Holds the reply open until the client closes or the server stops (then
    False), or until the event `opened` is set (then True)."""
    sock = handler.connection
    while not handler.server.stopping.is_set():
        if opened is not None and opened.is_set():
            return True
        try:
            readable, _, _ = select.select([sock], [], [], 0.05)
            if readable and not sock.recv(1, socket.MSG_PEEK):
                return False
        except OSError:
            return False
        if readable:
            time.sleep(0.05)  # pipelined bytes: keep holding, without spinning
    return False
