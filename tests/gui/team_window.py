#!/usr/bin/env python3
"""Window test of an activity in team mode, run under Xvfb and dbus-run-session:

  team_window.py --program build/orvane --output test-output

One program start against the test class server's team routes, after the
activity opens from the class site:

1. the lease is free, so this laptop leads: the role badge says so, and the
   chat box asks for team work;
2. a message typed in the chat and sent goes to the class server as an order
   of the team, shows in the order list, is run by this laptop's AI (a
   scripted reply) and ends "완료" with its reply; the sync badge names the
   team repository's head;
3. another device of the team takes the lease over (as a member's laptop
   does) and sends an order of its own: the window turns to the follower's
   view, with the leader's name, the read-only note, the takeover button and
   the member's order waiting "대기 · 다음 차례";
4. the takeover button asks for the lease back: the class server records the
   wish while the other device holds it, the window waits with "지금 바로",
   whose click forces it; this laptop leads again and runs the member's order.

The test acts through the window (WebDriver) and reads the page, the team
repository of the class server and its request log. Every wait polls,
bounded. Screenshots go to the output folder as gui-team-*.png.
"""
import json
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run_gui_tests as gui  # noqa: E402
from student_request import CHAT, Student, fixture_environment, text_reply  # noqa: E402

PROJECT = "team-project"
ACTIVITY = "team-activity"
TEAM_NAME = "우리 팀"
ME, MY_NAME = "student-jiwoo", "지우"
FRIEND, FRIEND_NAME = "student-minji", "민지"
FRIEND_DEVICE = "minji-laptop"
ORDERS_PATH = "/api/desktop/build/orders"

MESSAGE = "Add a title to the page"
REPLY = "I added the title."
FRIEND_ORDER = "Make the button green"

LEADER_BADGE = "리더 · 내 노트북"
LEADER_TITLE = (f"{TEAM_NAME}: 팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 "
                "팀원들에게 보내요. 앱을 켜 두세요.")
LEADER_PLACEHOLDER = "팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요"
FOLLOWER_BADGE = f"팔로워 · 리더: {FRIEND_NAME}"
FOLLOWER_TITLE = f"{TEAM_NAME}: 요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요."
FOLLOWER_PLACEHOLDER = f"요청하면 리더({FRIEND_NAME})의 노트북에서 AI가 처리해요"
FOLLOWER_NOTE = ("읽기 전용 사본이에요. 리더의 코드를 자동으로 받아오기 때문에, 직접 고친 내용은 팀 코드가 바뀔 때 "
                 "덮어써져요 (덮어쓰기 전에 백업돼요).")
TAKEOVER_LABEL = "리더 바꾸기"
WAITING_BADGE = "리더 전환 대기 · 현재 작업이 끝나면"
TAKEOVER_NOW = "지금 바로"
FRIEND_REPLY = "The button is green now."

# What the test reads of the team chrome and the order list, in one look.
TEAM_VIEW = """
const badge = (id) => {
  const node = document.getElementById(id);
  return node.hidden ? null : { cls: node.className, text: node.textContent, title: node.title };
};
const text = (node, selector) => ((node.querySelector(selector) || {}).textContent || '').trim();
const note = document.getElementById('team-note');
const takeover = document.getElementById('team-takeover');
return {
  open: !document.getElementById('workspace-open').hidden,
  role: badge('team-role'),
  sync: badge('team-sync'),
  note: note.hidden ? null : text(note, '.team-note-text'),
  takeover: takeover.hidden ? null : document.getElementById('team-takeover-label').textContent,
  placeholder: document.getElementById('chat-input').placeholder,
  error: document.getElementById('team-error').hidden ? '' : document.getElementById('team-error').textContent,
  orders: [...document.querySelectorAll('#chat-log .order')].map((order) => ({
    own: Boolean(order.querySelector('.msg-row.user')),
    author: text(order, '.msg-author'),
    text: text(order, '.msg.user, .msg.member'),
    badge: text(order, '.order-status > span'),
    status: ((order.querySelector('.order-status') || {}).className || '').replace('order-status', '').trim(),
    whole: order.textContent,
  })),
};"""


def team_repository(box):
    """The team repository's folder on the class server."""
    return box.root / "classroom-root" / "git" / f"{PROJECT}-{ACTIVITY}.git"


def team_head(box):
    """The team repository's main on the class server, or None."""
    found = subprocess.run(["git", "--git-dir", str(team_repository(box)), "rev-parse", "--verify", "-q",
                            "refs/heads/main"],
                           capture_output=True, text=True, timeout=10)
    return found.stdout.strip() or None


def order_posts(box):
    return [entry for entry in gui._server_log(box) if entry["method"] == "POST" and entry["path"] == ORDERS_PATH]


class Window(Student):
    """The program's page as the student sees it; its state is the team view."""

    def state(self):
        return self.session.script(TEAM_VIEW)

    def show(self, view, *keys):
        return json.dumps({key: view[key] for key in keys}, ensure_ascii=False)


def open_activity(window):
    """Signs in on the class site as a known student and opens the team activity."""
    session, box, results = window.session, window.box, window.results
    main = gui.class_site_view(session, box, results)
    if not main:
        return False
    # The class site's session decides who this laptop is in the team.
    session.go(f"{box.server}/desktop/explorer?sid={ME}")
    session.go(f"{box.server}/desktop/explorer/project/{PROJECT}")
    gui.click_by_page(session, "#open-workspace")
    session.switch(main)
    opened = window.wait_state("the workspace view with the activity", lambda v: v["open"], 120)
    results.check("link-opens-team-activity", bool(opened), "the workspace view never showed the activity")
    return bool(opened)


def leader_view(window):
    """The lease was free: this laptop leads."""
    results = window.results
    view = window.wait_state("the leader's role badge", lambda v: v["role"] and v["role"]["text"] == LEADER_BADGE)
    view = view or window.state()
    results.check("leader-role-badge", view["role"] == {"cls": "team-role leader", "text": LEADER_BADGE,
                                                       "title": LEADER_TITLE}, window.show(view, "role", "error"))
    results.check("leader-placeholder-and-no-note", view["placeholder"] == LEADER_PLACEHOLDER and
                  view["note"] is None and view["takeover"] is None,
                  window.show(view, "placeholder", "note", "takeover"))
    window.screenshot("gui-team-1-leader.png")


def leader_order(window):
    """A message sent in the chat goes out as the team's order and runs here."""
    box, results = window.box, window.results
    box.script({CHAT: [text_reply("I added ", "the title.")]})
    window.type_and_enter(MESSAGE)

    sent = gui.wait_until("the order at the class server", lambda: [
        entry for entry in order_posts(box) if (entry["body"] or {}).get("text") == MESSAGE], 30) or []
    body = sent[0]["body"] if sent else {}
    results.check("message-goes-out-as-order", len(sent) == 1 and body.get("mode") == "build" and
                  body.get("projectId") == PROJECT and body.get("activityId") == ACTIVITY,
                  json.dumps(body, ensure_ascii=False))

    listed = window.wait_state("the order in the list", lambda v: any(o["text"] == MESSAGE for o in v["orders"]), 30)
    orders = (listed or window.state())["orders"]
    results.check("order-in-list", [(o["own"], o["text"]) for o in orders] == [(True, MESSAGE)],
                  json.dumps(orders, ensure_ascii=False))

    done = window.wait_state("the order done", lambda v: any(
        o["text"] == MESSAGE and o["status"] == "done" for o in v["orders"]), 120)
    order = next((o for o in (done or window.state())["orders"] if o["text"] == MESSAGE), {})
    results.check("order-done-with-reply", order.get("badge") == "완료" and REPLY in order.get("whole", ""),
                  json.dumps(order, ensure_ascii=False))
    window.screenshot("gui-team-2-order.png")

    # The badge names the team repository's head once this laptop synced.
    def synced():
        head = team_head(box)
        view = window.state()
        badge = view["sync"] or {}
        return view if head and badge.get("text") in (f"동기화됨 · {head[:7]}", head[:7]) else None
    view = gui.wait_until("the sync badge with the team's head", synced, 60) or window.state()
    results.check("leader-sync-badge", bool(view["sync"]) and (team_head(box) or "")[:7] in view["sync"]["text"],
                  json.dumps({"sync": view["sync"], "head": team_head(box)}, ensure_ascii=False))


def follower_view(window):
    """Another device of the team takes the lease over and sends an order."""
    box, results = window.box, window.results
    where = {"projectId": PROJECT, "activityId": ACTIVITY}
    lease = gui.post_json(box, "/api/desktop/build/lease",
                          {**where, "deviceId": FRIEND_DEVICE, "takeover": True, "force": True}, FRIEND)
    results.check("friend-takes-lease", lease.get("leader") is True, json.dumps(lease, ensure_ascii=False))
    gui.post_json(box, ORDERS_PATH, {**where, "text": FRIEND_ORDER, "mode": "build"}, FRIEND)

    view = window.wait_state("the follower's role badge",
                            lambda v: v["role"] and v["role"]["text"] == FOLLOWER_BADGE, 60) or window.state()
    results.check("follower-role-badge", view["role"] == {"cls": "team-role follower", "text": FOLLOWER_BADGE,
                                                         "title": FOLLOWER_TITLE}, window.show(view, "role", "error"))
    results.check("follower-note-and-takeover", view["note"] == FOLLOWER_NOTE and view["takeover"] == TAKEOVER_LABEL
                  and view["placeholder"] == FOLLOWER_PLACEHOLDER,
                  window.show(view, "note", "takeover", "placeholder"))

    listed = window.wait_state("the member's order", lambda v: any(o["text"] == FRIEND_ORDER for o in v["orders"]),
                              30) or window.state()
    order = next((o for o in listed["orders"] if o["text"] == FRIEND_ORDER), {})
    results.check("member-order-waits", not order.get("own", True) and order.get("author") == FRIEND_NAME and
                  order.get("badge") == "대기 · 다음 차례" and order.get("status") == "queued",
                  json.dumps(order, ensure_ascii=False))

    def synced():
        head = team_head(box)
        view = window.state()
        return view if head and (view["sync"] or {}).get("text") == f"동기화됨 · {head[:7]}" else None
    view = gui.wait_until("the follower's sync badge", synced, 60) or window.state()
    results.check("follower-sync-badge", bool(view["sync"]) and view["sync"]["cls"] == "team-sync synced",
                  json.dumps({"sync": view["sync"], "head": team_head(box)}, ensure_ascii=False))
    window.screenshot("gui-team-3-follower.png")


def lease_asks(box):
    """This laptop's requests to take the lease over, as the class server got them."""
    return [entry["body"] for entry in gui._server_log(box) if entry["path"] == "/api/desktop/build/lease" and
            (entry["body"] or {}).get("takeover") and entry["body"].get("deviceId") != FRIEND_DEVICE]


def take_back(window):
    """The takeover button, then "지금 바로": this laptop leads again."""
    box, results = window.box, window.results
    window.session.click("#team-takeover")
    waiting = window.wait_state("the takeover to wait", lambda v: v["role"] and v["role"]["text"] == WAITING_BADGE and
                                v["takeover"] == TAKEOVER_NOW, 60) or window.state()
    results.check("takeover-waits", bool(waiting["role"]) and waiting["role"]["text"] == WAITING_BADGE and
                  waiting["takeover"] == TAKEOVER_NOW and [ask.get("force") for ask in lease_asks(box)] == [False],
                  json.dumps({"role": waiting["role"], "takeover": waiting["takeover"], "asks": lease_asks(box)},
                             ensure_ascii=False))
    window.screenshot("gui-team-4-waiting.png")

    box.script({CHAT: [text_reply(FRIEND_REPLY)]})
    window.session.click("#team-takeover")
    leading = window.wait_state("the leader's badge again", lambda v: v["role"] and
                                v["role"]["text"] == LEADER_BADGE and v["note"] is None, 60) or window.state()
    asks = lease_asks(box)
    results.check("takeover-now-leads", bool(leading["role"]) and leading["role"]["text"] == LEADER_BADGE and
                  leading["takeover"] is None and [ask.get("force") for ask in asks] == [False, True],
                  json.dumps({"role": leading["role"], "asks": asks}, ensure_ascii=False))
    done = window.wait_state("the member's order run here", lambda v: any(
        o["text"] == FRIEND_ORDER and o["status"] == "done" for o in v["orders"]), 120) or window.state()
    order = next((o for o in done["orders"] if o["text"] == FRIEND_ORDER), {})
    results.check("member-order-runs-here", order.get("badge") == "완료" and FRIEND_REPLY in order.get("whole", ""),
                  json.dumps(order, ensure_ascii=False))
    window.screenshot("gui-team-4-leader-again.png")


def run(args, results):
    box = gui.Sandbox(args.output)
    environment = fixture_environment(box)
    # Long leases: the member's lease outlasts the test, and so does this laptop's.
    gui.post_json(box, "/__test/team", {"names": {ME: MY_NAME, FRIEND: FRIEND_NAME}, "ttl": 600})
    session = None
    try:
        session = gui.driver_session(box, args.program, "gui-team-webdriver.log", environment)
        window = Window(box, session, results)
        if not open_activity(window):
            return
        results.run("leader-view", lambda: leader_view(window))
        results.run("leader-order", lambda: leader_order(window))
        results.run("follower-view", lambda: follower_view(window))
        results.run("take-back", lambda: take_back(window))
    finally:
        gui.end_session(session)
        box.close()


if __name__ == "__main__":
    sys.exit(gui.script_main(run, "team-window"))
