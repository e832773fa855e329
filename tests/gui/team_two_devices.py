#!/usr/bin/env python3
"""Window test of one team on two devices, end to end, run under Xvfb and
dbus-run-session:

  team_two_devices.py --program build/orvane --output test-output

Two real program instances are two laptops of one team: each has its own
HOME, data folder (so its own single-instance socket), workspace,
WebKitWebDriver session and class-site session, and both open the team
activity with the same orvane://open link of the test class server. With
the shipped runtimes, so the starter's packages come from the npm registry.

1. A opens first and leads ("리더 · 내 노트북"); B opens next and follows A.
   Both install the starter's packages for their preview; the test waits
   until the leader saved what its install changed and B holds that main;
2. B sends "hello.txt 만들어 줘" in Build mode: B's order list shows it
   queued, then running on the leader's laptop, then "완료" with the commit
   badge of the team's main and the leader's result; hello.txt arrives in
   B's folder. The leader's model also notes the file in package.json's
   description, so B's packages are out of date when it deploys;
3. B's Deploy: "sync" with the team, the install, the build ("Building…"),
   the upload ("Pushing…"), "Deployed" and the "Live" bar with the app's
   address on the class server; the upload carries the team's main as its
   commit;
4. B's "되돌리기" on the order: the leader reverts it and hello.txt leaves
   both folders.

Black-box: the test acts only through the two windows and reads the pages,
the folders, the team repository and the class server's request log. Every
wait polls, bounded. Screenshots of each step go to the output folder as
gui-two-devices-*.png.
"""
import json
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402
from student_request import CHAT, Student, text_reply, tool_reply  # noqa: E402
from team_window import ACTIVITY, LEADER_BADGE, ORDERS_PATH, PROJECT, team_head, team_repository  # noqa: E402
# The same two students as in the one-device team test: A is 지우's, B 민지's.
from team_window import FRIEND as MEMBER, FRIEND_NAME as MEMBER_NAME, ME as LEADER, MY_NAME as LEADER_NAME  # noqa

CLAIM = "POST /api/desktop/build/orders/claim"

ORDER = "hello.txt 만들어 줘"
HELLO = "hello.txt"
HELLO_TEXT = "Hello from the team!\n"
RESULT = "hello.txt를 만들었어요."

FOLLOWER_BADGE = f"팔로워 · 리더: {LEADER_NAME}"
QUEUED = "대기 · 다음 차례"
RUNNING_ON_LEADER = "진행 중 · 리더의 노트북에서 실시간 작업 중"
DONE = "완료"
REVERT = "되돌리기"
REVERT_BUTTON = ("//div[@id='chat-log']//div[contains(@class,'order')]"
                 f"//button[contains(@class,'order-action') and contains(., '{REVERT}')]")

# What the test reads of a window, in one look: the team chrome, the order
# list, the chat's AI mode and the deploy card.
VIEW = """
const shown = (id) => { const node = document.getElementById(id); return node && !node.hidden; };
const text = (node, selector) => ((node.querySelector(selector) || {}).textContent || '').trim();
const role = document.getElementById('team-role');
const sync = document.getElementById('team-sync');
const mode = document.querySelector('.chat-mode-btn[aria-checked="true"]');
const button = document.getElementById('deploy');
const bar = document.getElementById('deploy-bar');
return {
  open: shown('workspace-open'),
  role: role.hidden ? null : role.textContent,
  sync: sync.hidden ? null : sync.textContent,
  mode: mode ? mode.dataset.mode : '',
  error: shown('team-error') ? document.getElementById('team-error').textContent : '',
  orders: [...document.querySelectorAll('#chat-log .order')].map((order) => ({
    own: Boolean(order.querySelector('.msg-row.user')),
    text: text(order, '.msg.user, .msg.member'),
    undo: Boolean(order.querySelector('.msg.undo')),
    badge: text(order, '.order-status > span'),
    status: ((order.querySelector('.order-status') || {}).className || '').replace('order-status', '').trim(),
    commit: text(order, '.order-commit'),
    commitTitle: (order.querySelector('.order-commit') || {}).title || '',
    actions: [...order.querySelectorAll('button.order-action')].map((b) => b.textContent.trim()),
    whole: order.textContent,
  })),
  deploy: {
    shown: Boolean(button) && !button.hidden,
    disabled: Boolean(button) && button.disabled,
    cls: button ? button.className : '',
    text: text(document, '#deploy-text'),
    bar: bar && !bar.hidden ? bar.className : null,
    state: text(document, '#deploy-state'),
    link: text(document, '#deploy-link-text'),
  },
};"""

# Records in the page what the deploy card shows over time, and the "deploy"
# events it gets, so short states are not missed between two looks.
WATCH_DEPLOY = """
const done = arguments[0];
window.__guiDeploy = { texts: [], events: [] };
const label = document.getElementById('deploy-text');
const keep = () => {
  const seen = window.__guiDeploy.texts;
  if (seen[seen.length - 1] !== label.textContent) seen.push(label.textContent);
};
keep();
new MutationObserver(keep).observe(label, { childList: true, characterData: true, subtree: true });
window.__ORVANE_SHELL__.listen('deploy', ({ payload }) => window.__guiDeploy.events.push(payload))
  .then(() => done(true), (e) => done(String(e)));"""


class Laptop(Student):
    """One device's window as its student uses it; its state is VIEW."""

    def __init__(self, box, device, session, results, letter):
        super().__init__(box, session, results)
        self.device = device
        self.folder = device.workspace / PROJECT / ACTIVITY
        self.letter = letter

    def state(self):
        return self.session.script(VIEW)

    def order(self, view, text):
        return next((o for o in view["orders"] if o["text"] == text), {})

    def shot(self, step):
        self.screenshot(f"gui-two-devices-{step}-{self.letter}.png")


def show(value):
    return json.dumps(value, ensure_ascii=False)


def start_laptop(args, box, results, letter, sid):
    """A device's program, signed in on the class site as `sid`, with the
    team activity opened from the class site's link; the Laptop, and whether
    the activity opened."""
    device = box.device(letter)
    session = gui.driver_session(box, args.program, f"gui-two-devices-{letter}-webdriver.log",
                                 device.environment(True))
    laptop = Laptop(box, device, session, results, letter)
    main = gui.class_site_view(session, box, results)
    if not main:
        return laptop, False
    session.go(f"{box.server}/desktop/explorer?sid={sid}")
    session.go(f"{box.server}/desktop/explorer/project/{PROJECT}")
    gui.click_by_page(session, "#open-workspace")
    session.switch(main)
    # The first opening unpacks the runtimes and installs the starter's packages.
    opened = laptop.wait_state("the workspace view with the activity", lambda v: v["open"], 180)
    results.check(f"{letter}-link-opens-team-activity", bool(opened),
                  "the workspace view shows the activity" if opened else "the workspace view never showed it")
    return laptop, bool(opened)


def roles(leader, member):
    """A leads, B follows A."""
    results = leader.results
    view = leader.wait_state("A's leader badge", lambda v: v["role"] == LEADER_BADGE, 90) or leader.state()
    results.check("a-leads", view["role"] == LEADER_BADGE, show({"role": view["role"], "error": view["error"]}))
    leader.shot("1-roles")
    view = member.wait_state("B's follower badge", lambda v: v["role"] == FOLLOWER_BADGE, 90) or member.state()
    results.check("b-follows-a", view["role"] == FOLLOWER_BADGE, show({"role": view["role"], "error": view["error"]}))
    member.shot("1-roles")


def settled(leader, member):
    """Both laptops installed the starter's packages for their preview, the
    leader saved and pushed what its install changed, and B holds that main."""
    box, results = member.box, member.results
    def look():
        head = team_head(box)
        main_lock = subprocess.run(["git", "--git-dir", str(team_repository(box)), "show", "main:package-lock.json"],
                                   capture_output=True, text=True, timeout=10).stdout
        installed = all((laptop.folder / "node_modules" / ".package-lock.json").is_file()
                        for laptop in (leader, member))
        saved = main_lock and (leader.folder / "package-lock.json").read_text() == main_lock
        return head if installed and saved and member.state()["sync"] == f"동기화됨 · {head[:7]}" else None
    head = gui.wait_until("both installs and the team settled", look, 420)
    results.check("team-settles", bool(head), show({"head": team_head(box), "b sync": member.state()["sync"]}))
    leader.shot("1-settled")
    member.shot("1-settled")


def described(leader):
    """The leader's package.json with a description that names hello.txt."""
    package = json.loads((leader.folder / "package.json").read_text())
    package["description"] = f"{HELLO} says hello"
    return json.dumps(package, indent=2, ensure_ascii=False) + "\n"


def order_from_member(leader, member):
    """B's request goes to the team and runs on A; B watches it through."""
    box, session, results = member.box, member.session, member.results
    # The class server hands the order out only once B has seen it wait,
    # and A's model holds its first reply until B has seen the order run.
    write = tool_reply("call_hello", "write_file", {"path": HELLO, "content": HELLO_TEXT})
    write.update({"gate": "leader-run", "gate_at": 1})
    note = tool_reply("call_package", "write_file", {"path": "package.json", "content": described(leader)})
    model = [write, note, text_reply(RESULT)]
    box.script({CLAIM: [{"json": {"order": None}}], CHAT: model})
    session.click('.chat-mode-btn[data-mode="build"]')
    member.wait_state("Build mode", lambda v: v["mode"] == "build", 10)
    member.type_and_enter(ORDER)

    sent = gui.wait_until("the order at the class server", lambda: [
        entry for entry in gui._server_log(box) if entry["method"] == "POST" and entry["path"] == ORDERS_PATH
        and (entry["body"] or {}).get("text") == ORDER], 30) or []
    body = sent[0]["body"] if sent else {}
    results.check("b-sends-build-order", len(sent) == 1 and body.get("mode") == "build" and
                  f"sid={MEMBER}" in sent[0]["headers"].get("cookie", ""), show(body))

    queued = member.wait_state("B's order queued", lambda v: member.order(v, ORDER).get("status") == "queued", 60)
    order = member.order(queued or member.state(), ORDER)
    results.check("b-order-queued", order.get("own") is True and order.get("badge") == QUEUED, show(order))
    member.shot("2-queued")

    box.script({CHAT: model})
    running = member.wait_state("B's order running on the leader",
                                lambda v: member.order(v, ORDER).get("status") == "running", 60)
    order = member.order(running or member.state(), ORDER)
    results.check("b-order-runs-on-leader", order.get("badge") == RUNNING_ON_LEADER, show(order))
    member.shot("2-running")
    box.open_gate("leader-run")

    done = member.wait_state("B's order done", lambda v: member.order(v, ORDER).get("status") == "done", 120)
    order = member.order(done or member.state(), ORDER)
    head = team_head(box) or ""
    results.check("b-order-done-with-commit-and-result",
                  order.get("badge") == DONE and len(head) == 40 and order.get("commit") == head[:7] and
                  order.get("commitTitle") == f"커밋 {head}" and RESULT in order.get("whole", ""),
                  show({"order": order, "head": head}))
    leader.shot("2-done")

    hello = member.folder / HELLO
    arrived = gui.wait_until("hello.txt in B's folder", lambda: hello.is_file() and hello.read_text() == HELLO_TEXT,
                             60)
    results.check("hello-arrives-in-b-folder", bool(arrived) and (leader.folder / HELLO).is_file(), str(hello))
    member.shot("2-done")


def deploy_from_member(member):
    """B deploys the team's code; the card goes through every step to Live."""
    box, session, results = member.box, member.session, member.results
    # Long enough an upload that the window is seen pushing.
    gui.post_json(box, "/__deploy/control", {"uploadDelayMs": 2000})
    ready = member.wait_state("B's Deploy button", lambda v: v["deploy"]["shown"] and not v["deploy"]["disabled"]
                              and v["deploy"]["text"] == "Deploy", 90)
    results.check("b-deploy-button", bool(ready), show((ready or member.state())["deploy"]))
    if not ready:
        return
    watching = session.script(WATCH_DEPLOY, asynchronous=True)
    results.check("deploy-watch", watching is True, str(watching))
    session.click("#deploy")

    building = member.wait_state("Building…", lambda v: v["deploy"]["text"] == "Building…", 30)
    results.check("deploy-building", bool(building) and building["deploy"]["disabled"] and
                  "busy" in building["deploy"]["cls"], show((building or member.state())["deploy"]))
    member.shot("3-building")
    # The install and the build run on two loaded cores.
    pushing = member.wait_state("Pushing…", lambda v: v["deploy"]["text"] == "Pushing…", 420)
    results.check("deploy-pushing", bool(pushing), show((pushing or member.state())["deploy"]))
    member.shot("3-pushing")
    live = member.wait_state("the Live bar", lambda v: v["deploy"]["state"] == "Live" and v["deploy"]["bar"], 60)
    view = (live or member.state())["deploy"]
    address = f"{box.server}/apps/app-1/".split("://", 1)[1]
    results.check("deploy-live-bar", view["state"] == "Live" and view["link"] == address, show(view))
    member.shot("3-live")

    record = session.script("return window.__guiDeploy")
    steps = [event.get("step") for event in record["events"] if event.get("dir") == str(member.folder)]
    results.check("deploy-steps", steps == ["sync", "install", "build", "upload"], show(record["events"]))
    settled = gui.wait_until("the card back on Deploy", lambda: session.script(
        "return window.__guiDeploy.texts.slice(-1)[0] === 'Deploy' && window.__guiDeploy.texts"), 30)
    texts = settled or session.script("return window.__guiDeploy.texts")
    results.check("deploy-button-texts", texts == ["Deploy", "Building…", "Pushing…", "Deployed", "Deploy"],
                  show(texts))
    uploads = [entry for entry in gui._server_log(box)
               if entry["method"] == "POST" and entry["path"] == "/api/desktop/apps/app-1/versions"]
    head = team_head(box)
    results.check("upload-commit-is-team-main", len(uploads) == 1 and head and
                  uploads[0]["query"].get("commit") == head,
                  show({"query": [u["query"] for u in uploads], "head": head}))


def revert_from_member(leader, member):
    """B's 되돌리기: the leader reverts the order, hello.txt leaves both folders."""
    session, results = member.session, member.results
    offered = member.wait_state("the revert button", lambda v: REVERT in member.order(v, ORDER).get("actions", []),
                                30)
    results.check("revert-offered", bool(offered), show(member.order(member.state(), ORDER)))
    found = session.call("POST", "/element", {"using": "xpath", "value": REVERT_BUTTON})
    session.call("POST", f"/element/{next(iter(found.values()))}/click", {})
    reverted = member.wait_state("the revert order done", lambda v: any(
        o["undo"] and o["status"] == "done" for o in v["orders"]), 120)
    undo = next((o for o in (reverted or member.state())["orders"] if o["undo"]), {})
    results.check("revert-order-done", undo.get("badge") == DONE, show(undo))
    gone = gui.wait_until("hello.txt gone from both folders", lambda: not (leader.folder / HELLO).exists() and
                          not (member.folder / HELLO).exists(), 60)
    results.check("revert-removes-hello-from-both", bool(gone),
                  show({"a": (leader.folder / HELLO).exists(), "b": (member.folder / HELLO).exists()}))
    leader.shot("4-reverted")
    member.shot("4-reverted")


def run(args, results):
    # Two starts with real installs: more than the usual ten minutes.
    box = gui.Sandbox(args.output, max_seconds=1200)
    # Long leases: A leads throughout, also when a renewal comes late.
    gui.post_json(box, "/__test/team", {"names": {LEADER: LEADER_NAME, MEMBER: MEMBER_NAME}, "ttl": 600})
    laptops = []
    try:
        leader, opened = start_laptop(args, box, results, "a", LEADER)
        laptops.append(leader)
        if not opened:
            return
        # A leads before B comes.
        leader.wait_state("A's leader badge", lambda v: v["role"] == LEADER_BADGE, 90)
        member, opened = start_laptop(args, box, results, "b", MEMBER)
        laptops.append(member)
        if not opened:
            return
        results.run("roles", lambda: roles(leader, member))
        results.run("settled", lambda: settled(leader, member))
        results.run("order", lambda: order_from_member(leader, member))
        results.run("deploy", lambda: deploy_from_member(member))
        results.run("revert", lambda: revert_from_member(leader, member))
    finally:
        for laptop in laptops:
            gui.end_session(laptop.session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "team-two-devices"))
