#!/usr/bin/env python3
"""Window test of a student's session with the AI coding agent, end to end,
run under Xvfb and dbus-run-session:

  student_request.py --program build/orvane --output test-output

WebKitWebDriver starts the program in automation mode against the test
class server, with a tiny runtimes archive as its resources. One program
start carries the first scenarios, in order:

1. a click on the class site's orvane:// link opens the activity: the
   starter is written and the workspace view shows it;
2. a request typed into the chat and sent with Enter: the class server
   reports the call waiting in its queue, the scripted model calls
   write_file, then thinks and replies; the page shows the wait counter, the
   user bubble, the tool entry, the thinking row and the reply, the file
   holds the model's content, chat.json the exchange;
3. Undo removes the file; a second undo answers that nothing is left;
4. a message sent while the reply is held at a gate is answered "queued"
   and reaches the model in the same run; Stop during a stalled reply ends
   the run and the page leaves its running state;
5. in Plan mode the request carries no changing tools, and a write_file
   call made anyway is refused with the Plan text in its tool entry.

6. A second start of the program restores the conversation from chat.json;
   then a model API that wants a sign-in ends a request with the page's
   sign-in text.

Every wait polls the page or the files, bounded. Screenshots of each step go
to the output folder as gui-student-*.png.
"""
import base64
import io
import json
import pathlib
import sys
import tarfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402

PROJECT = "demo-project"
ACTIVITY = "activity-1"
CHAT = "POST /api/v1/chat/completions"
CHAT_PATH = "/api/v1/chat/completions"

NOTE_PATH = "notes/hello.md"
NOTE = "# Hello\n\nA note the agent wrote for the student.\n"
FIRST_REQUEST = "Please write a short note in notes/hello.md"
FIRST_REPLY = "I wrote notes/hello.md for you."
THINKING_TOPIC = "Checking the note"
THINKING = f"The file is written. **{THINKING_TOPIC}** before I answer."
WAIT_TEXT = "AI 대기 중 · 앞에 2건"
HELD_REQUEST = "Make the title blue"
HELD_REPLY = "Looking at the page and thinking it over."
STEERING = "Also make it bold"
STEERED_REPLY = "Noted: blue and bold."
STALLED_REQUEST = "Explain the whole project"
PLAN_REQUEST = "How would you add a settings page?"
PLAN_REPLY = "Plan: a settings page with a form."
PLAN_FILE = "plan-only.md"
PLAN_TEXT = ("Plan mode: nothing may change \u2014 no file writes or edits, no commands. Read and look only, "
             "then reply with your plan; the student switches to Build to carry it out.")
CHANGING_TOOLS = {"run_command", "write_file", "edit_file", "apply_patch", "copy_linked_file"}
QUEUED_NOTICE = "지금 하는 작업의 다음 단계부터 반영돼요."
UNDO_NOTICE = "AI의 마지막 변경을 되돌렸어요 (파일 1개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요."
NOTHING_TO_UNDO = "되돌릴 변경이 없어요"
SIGNED_OUT_REQUEST = "Add a footer"
SIGN_IN_TEXT = "AI를 쓰려면 홈 탭에서 Orvane에 로그인해 주세요."

# Stands in for python3: "-m venv DIR" makes what the program checks of a venv.
FAKE_PYTHON = """#!/bin/sh
if [ "$1" != "-m" ] || [ "$2" != "venv" ]; then echo "unexpected arguments: $*" >&2; exit 2; fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$3/bin" || exit 1
ln -sf "$here/python3" "$3/bin/python" || exit 1
printf 'include-system-site-packages = false\\nhome = %s\\n' "$here" >"$3/pyvenv.cfg"
"""
# Stands in for npm: the install is instant, the dev server runs quietly
# until the program ends it (it never prints an address).
FAKE_NPM = """#!/bin/sh
case "$1" in
  install) mkdir -p node_modules && : >node_modules/.package-lock.json; exit 0 ;;
  run) exec sleep 600 ;;
esac
exit 0
"""

# What the test reads of the chat card, in one look.
CHAT_STATE = """
const log = document.getElementById('chat-log');
const texts = (selector) => [...log.querySelectorAll(selector)].map((e) => e.textContent.trim());
const plan = document.querySelector('.chat-mode-btn[data-mode="plan"]');
const checked = document.querySelector('.chat-mode-btn[aria-checked="true"]');
return {
  open: !document.getElementById('workspace-open').hidden,
  users: texts('.msg.user'),
  bubbles: texts('.msg.user, .msg.assistant'),
  badges: texts('.msg-mode'),
  assistants: texts('.msg.assistant'),
  pending: texts('.msg.assistant.pending'),
  notices: texts('.msg.notice'),
  errors: texts('.msg.error'),
  tools: [...log.querySelectorAll('.tool-row')].map((row) => ({
    state: ['running', 'ok', 'fail'].find((c) => row.classList.contains(c)) || '',
    label: (row.querySelector('.tool-label') || {}).textContent || '',
    output: (row.querySelector('.tool-output') || {}).textContent || '',
  })),
  thinking: [...log.querySelectorAll('.thinking-row')].map((row) => ({
    label: (row.querySelector('.thinking-label') || {}).textContent || '',
    topic: (row.querySelector('.thinking-topic') || {}).textContent || '',
  })),
  wait: document.getElementById('chat-wait').hidden ? '' : document.getElementById('chat-wait').textContent,
  running: plan.disabled,
  send: document.getElementById('chat-send').dataset.state,
  undo: !document.getElementById('chat-undo').hidden,
  mode: checked ? checked.dataset.mode : '',
};"""


def write_runtimes_fixture(folder):
    """A runtimes archive of scripts and its manifest, for ORVANE_RESOURCES_DIR."""
    folder.mkdir(parents=True)
    entries = [("python", 0o755, None), ("python/bin", 0o755, None), ("python/bin/python3", 0o755, FAKE_PYTHON),
               ("node", 0o755, None), ("node/bin", 0o755, None),
               ("node/bin/node", 0o755, "#!/bin/sh\necho v22.24.0\n"), ("node/bin/npm", 0o755, FAKE_NPM),
               ("uv", 0o755, None), ("uv/uv", 0o755, "#!/bin/sh\necho uv-fixture\n")]
    with tarfile.open(folder / "runtimes.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, mode, content in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = 1_700_000_000
            if content is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
            else:
                data = content.encode()
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    (folder / "runtimes.json").write_text(json.dumps({
        "id": "gui-fixture-1", "target": "x86_64-linux-gnu", "python": "3.11.2", "uv": "forwarder-1",
        "node": "22.24.0"}))


def fixture_environment(box):
    """The box's environment (automation on) with the runtimes fixture as its resources."""
    resources = box.root / "resources"
    write_runtimes_fixture(resources)
    environment = box.environment(True)
    environment["ORVANE_RESOURCES_DIR"] = str(resources)
    return environment


def chunk(delta, finish=None):
    return {"id": "chatcmpl-student", "object": "chat.completion.chunk", "model": "classroom/test-model",
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}


def text_reply(*pieces, finish="stop"):
    chunks = [chunk({"role": "assistant", "content": ""})] + [chunk({"content": piece}) for piece in pieces]
    return {"sse": chunks + ([chunk({}, finish)] if finish else [])}


def tool_reply(call_id, name, arguments, lead=()):
    call = {"index": 0, "id": call_id, "type": "function",
            "function": {"name": name, "arguments": json.dumps(arguments)}}
    return {"sse": [*lead, chunk({"role": "assistant"}), chunk({"tool_calls": [call]}), chunk({}, "tool_calls")]}


def reasoning(text):
    return chunk({"reasoning_details": [{"type": "reasoning.text", "text": text, "index": 0}]})


class Student:
    """The window as the student uses it, and what the test reads back."""

    def __init__(self, box, session, results):
        self.box = box
        self.session = session
        self.results = results
        self.folder = box.workspace / PROJECT / ACTIVITY

    def state(self):
        return self.session.script(CHAT_STATE)

    def wait_state(self, what, condition, seconds=60):
        """The chat card's state once `condition` holds for it, else None."""
        def look():
            state = self.state()
            return state if condition(state) else None
        return gui.wait_until(what, look, seconds)

    def type_and_enter(self, text):
        field = self.session.element("#chat-input")
        self.session.call("POST", f"/element/{field}/value", {"text": text})
        self.session.call("POST", f"/element/{field}/value", {"text": "\ue007"})

    def screenshot(self, name):
        # Two frames let the last changes reach the screen.
        self.session.script("const done = arguments[0];"
                            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                            asynchronous=True)
        (self.box.output / name).write_bytes(base64.b64decode(self.session.call("GET", "/screenshot")))

    def chat_requests(self, after=0):
        return [entry for entry in gui._server_log(self.box)[after:] if entry["path"] == CHAT_PATH]

    def log_length(self):
        return len(gui._server_log(self.box))

    def stored_messages(self):
        path = self.folder / ".orvane" / "chat.json"
        try:
            return json.loads(path.read_text()).get("messages", [])
        except (OSError, ValueError):
            return []


def last_user_text(entry):
    users = [m for m in (entry.get("body") or {}).get("messages", []) if m.get("role") == "user"]
    content = users[-1].get("content") if users else ""
    return content if isinstance(content, str) else ""


def open_activity(student, shot):
    """Scenario 1: the link on the class site opens the activity in the workspace view."""
    session, box, results = student.session, student.box, student.results
    main = gui.class_site_view(session, box, results)
    if not main:
        return False
    session.go(f"{box.server}/desktop/explorer/project/{PROJECT}")
    gui.click_by_page(session, "#open-workspace")
    session.switch(main)
    opened = student.wait_state("the workspace view with the activity", lambda s: s["open"], 120)
    starter = (student.folder / "orvane" / "vite-plugin.ts").exists() and (student.folder / "package.json").exists()
    shown = session.script("return [document.getElementById('project-chip').textContent,"
                           " !document.getElementById('workspace-view').hidden]")
    results.check(f"{shot}-link-opens-activity", bool(opened) and starter and shown[1] and
                  "첫 번째 활동" in shown[0], f"chip {shown[0]!r}, starter written {starter}")
    student.screenshot(f"gui-student-{shot}.png")
    return bool(opened)


def request_with_write(student):
    """Scenario 2: a request whose model writes a file and then replies."""
    box, results = student.box, student.results
    # The class server first reports the call waiting in its queue; the
    # stream holds there until the test has seen the page's wait counter.
    write = tool_reply("call_write", "write_file", {"path": NOTE_PATH, "content": NOTE},
                       lead=[{"orvane": {"wait": {"queued": 2, "waitedMs": 1500}}}])
    write.update({"gate": "queue", "gate_at": 1})
    reply = text_reply("I wrote ", NOTE_PATH, " for you.")
    reply["sse"].insert(0, reasoning(THINKING))
    box.script({CHAT: [write, reply]})
    student.type_and_enter(FIRST_REQUEST)
    waiting = student.wait_state("the wait counter", lambda s: s["wait"] == WAIT_TEXT, 30)
    results.check("request-wait-counter", bool(waiting), (waiting or student.state())["wait"])
    student.screenshot("gui-student-2-waiting.png")
    box.open_gate("queue")
    state = student.wait_state("the reply", lambda s: not s["running"] and FIRST_REPLY in s["assistants"])
    state = state or student.state()
    results.check("request-user-bubble", state["users"] == [FIRST_REQUEST], json.dumps(state["users"]))
    results.check("request-thinking-row", len(state["thinking"]) == 1 and state["thinking"][0]["topic"] ==
                  THINKING_TOPIC and state["thinking"][0]["label"].endswith("초 동안 생각함") and not state["wait"],
                  json.dumps({k: state[k] for k in ("thinking", "wait")}, ensure_ascii=False))
    tool = state["tools"][0] if len(state["tools"]) == 1 else {}
    results.check("request-tool-entry", tool.get("state") == "ok" and tool.get("label") == f"Write {NOTE_PATH}" and
                  tool.get("output") not in ("", "…", "(no output)"), json.dumps(state["tools"], ensure_ascii=False))
    results.check("request-reply", FIRST_REPLY in state["assistants"] and not state["errors"] and state["undo"],
                  json.dumps({k: state[k] for k in ("assistants", "errors", "undo")}, ensure_ascii=False))
    note = student.folder / NOTE_PATH
    results.check("request-file-written", note.exists() and note.read_text() == NOTE, str(note))
    stored = gui.wait_until("chat.json with the exchange", lambda: (
        lambda messages: messages if len(messages) >= 4 else None)(student.stored_messages()), 20) or []
    roles = [m.get("role") for m in stored]
    calls = (stored[1].get("tool_calls") or [{}]) if len(stored) > 1 else [{}]
    results.check("request-chat-json", roles == ["user", "assistant", "tool", "assistant"] and
                  stored[0].get("content") == FIRST_REQUEST and
                  calls[0].get("function", {}).get("name") == "write_file" and
                  stored[2].get("tool_call_id") == "call_write" and stored[3].get("content") == FIRST_REPLY,
                  json.dumps(stored, ensure_ascii=False)[:800])
    student.screenshot("gui-student-2-request.png")


def undo_twice(student):
    """Scenario 3: Undo puts the folder back; a second undo has nothing left."""
    session, results = student.session, student.results
    session.click("#chat-undo")
    state = student.wait_state("the undo notice", lambda s: UNDO_NOTICE in s["notices"], 30) or student.state()
    note = student.folder / NOTE_PATH
    results.check("undo-removes-file", UNDO_NOTICE in state["notices"] and not note.exists() and not state["undo"],
                  json.dumps({"notices": state["notices"], "undo shown": state["undo"], "file": note.exists()},
                             ensure_ascii=False))
    # The Undo button is gone now; the second undo goes through the same
    # command the button sends.
    second = gui.invoke(session, "agent_undo", {"conversation": ACTIVITY, "dir": str(student.folder)})
    results.check("second-undo-nothing-left", second == {"error": NOTHING_TO_UNDO},
                  json.dumps(second, ensure_ascii=False))
    student.screenshot("gui-student-3-undo.png")


def queued_message(student):
    """Scenario 4a: a message sent while the reply is held is queued, then
    reaches the model in the same run."""
    box, results = student.box, student.results
    start = student.log_length()
    held = text_reply("Looking at the page", HELD_REPLY[len("Looking at the page"):])
    held.update({"gate": "steer", "gate_at": 3})  # the whole text, then the gate before its end
    box.script({CHAT: [held, text_reply(STEERED_REPLY)]})
    student.type_and_enter(HELD_REQUEST)
    streaming = student.wait_state("the held reply", lambda s: HELD_REPLY in s["pending"])
    results.check("held-reply-streams", bool(streaming), json.dumps(student.state()["pending"]))
    student.type_and_enter(STEERING)
    queued = student.wait_state("the queued notice", lambda s: QUEUED_NOTICE in s["notices"], 30)
    state = queued or student.state()
    results.check("steering-answered-queued", bool(queued) and state["running"] and
                  state["users"][-1] == STEERING, json.dumps({k: state[k] for k in ("users", "notices", "running")},
                                                             ensure_ascii=False))
    student.screenshot("gui-student-4-queued.png")
    box.open_gate("steer")
    ended = student.wait_state("the steered reply", lambda s: not s["running"] and
                               any(STEERED_REPLY in a for a in s["assistants"]))
    bubbles = (ended or student.state())["bubbles"]
    results.check("steered-reply-below-steering", bool(ended) and not ended["errors"] and
                  bubbles[-4:] == [HELD_REQUEST, HELD_REPLY, STEERING, STEERED_REPLY],
                  json.dumps(bubbles, ensure_ascii=False))
    requests = student.chat_requests(start)
    runs = {entry["headers"].get("x-orvane-run") for entry in requests}
    results.check("steering-reaches-model-next-step",
                  [last_user_text(entry) for entry in requests] == [HELD_REQUEST, STEERING] and len(runs) == 1,
                  json.dumps([[last_user_text(e), e["headers"].get("x-orvane-run")] for e in requests],
                             ensure_ascii=False))


def stop_stalled(student):
    """Scenario 4b: Stop during a stalled reply ends the run promptly."""
    session, box, results = student.session, student.box, student.results
    stalled = text_reply("Starting a long answer", finish=None)
    stalled["stall"] = True
    box.script({CHAT: [stalled]})
    before = len(student.state()["errors"])
    student.type_and_enter(STALLED_REQUEST)
    streaming = student.wait_state("the stalled reply", lambda s: s["running"] and s["send"] == "Stop" and
                                   any("Starting a long answer" in p for p in s["pending"]))
    results.check("stalled-reply-shows-stop", bool(streaming), json.dumps(student.state(), ensure_ascii=False)[:400])
    student.screenshot("gui-student-4-stalled.png")
    session.click("#chat-send")
    stopped = student.wait_state("the run to stop", lambda s: not s["running"] and s["send"] == "Send" and
                                 not s["pending"], 20)
    state = stopped or student.state()
    results.check("stop-ends-run", bool(stopped) and len(state["errors"]) == before and
                  any("Starting a long answer" in a for a in state["assistants"]),
                  json.dumps({k: state[k] for k in ("running", "send", "pending", "errors")}, ensure_ascii=False))
    student.screenshot("gui-student-4-stopped.png")


def plan_mode(student):
    """Scenario 5: Plan mode sends no changing tools and refuses a write."""
    session, box, results = student.session, student.box, student.results
    session.click('.chat-mode-btn[data-mode="plan"]')
    chosen = student.wait_state("Plan mode", lambda s: s["mode"] == "plan", 10)
    results.check("plan-mode-chosen", bool(chosen), (chosen or student.state())["mode"])
    start = student.log_length()
    box.script({CHAT: [tool_reply("call_plan", "write_file", {"path": PLAN_FILE, "content": "changed"}),
                       text_reply(PLAN_REPLY)]})
    student.type_and_enter(PLAN_REQUEST)
    state = student.wait_state("the plan reply", lambda s: not s["running"] and PLAN_REPLY in s["assistants"])
    state = state or student.state()
    requests = student.chat_requests(start)
    tools = [tool.get("function", {}).get("name") for tool in (requests[0]["body"] or {}).get("tools", [])] \
        if requests else []
    results.check("plan-request-without-changing-tools", bool(tools) and "read_file" in tools and
                  not CHANGING_TOOLS & set(tools), json.dumps(tools))
    refused = [tool for tool in state["tools"] if tool["label"] == f"Write {PLAN_FILE}"]
    results.check("plan-write-refused", refused == [{"state": "fail", "label": f"Write {PLAN_FILE}",
                                                     "output": PLAN_TEXT}] and
                  not (student.folder / PLAN_FILE).exists(), json.dumps(refused, ensure_ascii=False))
    results.check("plan-badge-and-reply", state["badges"][-1:] == ["Plan"] and PLAN_REPLY in state["assistants"],
                  json.dumps({k: state[k] for k in ("badges", "assistants")}, ensure_ascii=False))
    # The student opens the refused entry to read why.
    session.click(".tool-row.fail summary")
    student.screenshot("gui-student-5-plan.png")


def restored_after_restart(student):
    """Scenario 6: the conversation comes back from chat.json after a restart."""
    results = student.results
    expected_users = [FIRST_REQUEST, HELD_REQUEST, STEERING, STALLED_REQUEST, PLAN_REQUEST]
    state = student.wait_state("the restored conversation", lambda s: s["users"] == expected_users, 30)
    state = state or student.state()
    labels = [tool["label"] for tool in state["tools"]]
    # The refused write stays a failure after the restart.
    results.check("restart-restores-tool-outcomes", [tool["state"] for tool in state["tools"]] == ["ok", "fail"],
                  json.dumps(state["tools"], ensure_ascii=False))
    results.check("restart-restores-users", state["users"] == expected_users, json.dumps(state["users"]))
    results.check("restart-restores-thinking", state["thinking"] == [{"label": "생각함", "topic": THINKING_TOPIC}],
                  json.dumps(state["thinking"], ensure_ascii=False))
    results.check("restart-restores-tools-and-replies",
                  labels == [f"Write {NOTE_PATH}", f"Write {PLAN_FILE}"] and
                  all(reply in state["assistants"] for reply in (FIRST_REPLY, HELD_REPLY, STEERED_REPLY, PLAN_REPLY)),
                  json.dumps({"tools": labels, "assistants": state["assistants"]}, ensure_ascii=False))
    student.screenshot("gui-student-6-restored.png")


def signed_out(student):
    """After the restart, a model API that wants a sign-in ends the run with
    the page's sign-in text."""
    box, results = student.box, student.results
    box.script({CHAT: [{"status": 401, "json": {"error": {"message": "sign in first", "code": 401}}}]})
    student.session.click('.chat-mode-btn[data-mode="build"]')
    student.type_and_enter(SIGNED_OUT_REQUEST)
    state = student.wait_state("the error entry", lambda s: not s["running"] and s["errors"], 60) or student.state()
    results.check("signed-out-error-entry", state["errors"] == [SIGN_IN_TEXT] and
                  state["users"][-1] == SIGNED_OUT_REQUEST, json.dumps(state["errors"], ensure_ascii=False))
    student.screenshot("gui-student-6-signed-out.png")


def run(args, results):
    box = gui.Sandbox(args.output)
    environment = fixture_environment(box)
    # The student's own project: no team, so the chat talks to the agent itself.
    gui.post_json(box, "/__test/team", {"solo": [PROJECT]})
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-student-webdriver.log", environment)
        student = Student(box, session, results)
        if not open_activity(student, "1-opened"):
            return
        results.run("request-with-write", lambda: request_with_write(student))
        results.run("undo-twice", lambda: undo_twice(student))
        results.run("queued-message", lambda: queued_message(student))
        results.run("stop-stalled", lambda: stop_stalled(student))
        results.run("plan-mode", lambda: plan_mode(student))

        gui.end_session(session)
        session = None
        ended = gui.wait_until("the program to end", lambda: not (box.data / "instance.sock").exists(), 30)
        results.check("first-program-ended", bool(ended), "closing the session ran the exit path")
        session = gui.driver_session(box, args.program, "gui-student-restart-webdriver.log", environment)
        student = Student(box, session, results)
        if open_activity(student, "6-reopened"):
            results.run("restart-restores", lambda: restored_after_restart(student))
            results.run("signed-out", lambda: signed_out(student))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "student-request"))
