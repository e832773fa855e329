"""Team API: the team's state, its lease and its orders, in memory.

Every session (cookie `sid`; without it 401) is a member of the project's
team; its userId and its name are the sid (a name may be set by the test
control). One lease per project and activity: granted when free, expired or
held by the same device; released by its holder. A request to take over a
lease held elsewhere is recorded as `takeoverPending` (control "record", the
default), granted at once ("grant"), or ignored ("ignore"); `force` grants it
under "record".

When the lease passes to another device (a forced or granted takeover, or a
lease that expired or was released and another device asks), every order
still "running" on a device other than the new holder's goes back to
"queued" with no runner (`runnerDeviceId` and `startedAt` null, its steps
emptied), as the real server does; plan orders, which run on their author's
device whoever leads, stay as they are.

Orders: created (with `revertOf`, `revertSha` is that order's `commitSha`)
and listed in the state; `claim` gives the lease holder's device the first
queued order whose mode is not "plan" (409 {"error":{"message":"not
leader"}} for any other device), `claim-plan` the caller's own first queued
plan order; `progress` stores steps, `finish` ends an order and echoes it,
`cancel` deletes a queued order or marks a running one, `withdraw` removes
the caller's queued order, `steps` answers an order's steps, `board` stores
the team board.

The team repository is `/git/{projectId}-{activityId}.git`, made bare on
first use under the root and served by repos.py; the state's `repo.head` is
its main, or null.

A project listed by the control's "solo" has no team: its state and its
POST routes answer 403, as for a student's own project.

Test control: POST /__test/team {"names": {sid: name}, "ttl": seconds,
"takeover": "record" | "grant" | "ignore", "solo": [projectId, …]} (each
key optional).
"""
import os
import subprocess
import threading
import time

_lock = threading.Lock()
_settings = {"names": {}, "ttl": 30, "takeover": "record", "solo": []}
_teams = {}
_next_order = [1]


def _reset():
    with _lock:
        _settings.update({"names": {}, "ttl": 30, "takeover": "record", "solo": []})
        _teams.clear()
        _next_order[0] = 1


def _name(sid):
    return _settings["names"].get(sid, sid)


def _team(project_id, activity_id):
    key = (project_id or "", activity_id or "")
    if key not in _teams:
        # "device": the device that held the lease last, kept after the lease
        # expired or was released, to tell a renewal from a passing.
        _teams[key] = {"lease": None, "device": None, "orders": [], "board": None}
    return _teams[key]


def _repo(request, project_id, activity_id):
    name = f"{project_id}-{activity_id}.git"
    folder = os.path.join(request.context.root, "git", name)
    if not os.path.isdir(folder):
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        subprocess.run(["git", "init", "--bare", "-q", "-b", "main", folder], check=True)
    head = subprocess.run(["git", "--git-dir", folder, "rev-parse", "--verify", "-q", "refs/heads/main"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    sha = head.stdout.decode().strip() if head.returncode == 0 else None
    return {"path": f"/git/{name}", "head": sha or None}


def _find(team, order_id):
    for order in team["orders"]:
        if order["id"] == order_id:
            return order
    return None


def _live_lease(team):
    lease = team["lease"]
    if lease and lease["expires"] <= time.monotonic():
        team["lease"] = None
        return None
    return lease


def _lease_json(lease):
    if not lease:
        return None
    pending = lease.get("takeoverPending")
    return {"holder": {"userId": lease["userId"], "name": _name(lease["userId"])},
            "takeoverPending": {"userId": pending} if pending else None}


def _requeue_elsewhere(team, device):
    """The lease passed to `device`: orders running on other devices go back
    to the queue."""
    for order in team["orders"]:
        if order["status"] == "running" and order["mode"] != "plan" and order["runnerDeviceId"] != device:
            order.update({"status": "queued", "runnerDeviceId": None, "startedAt": None, "steps": []})


def _signed_out():
    return {"status": 401, "json": {"error": "로그인이 필요해요"}}


def _no_team(project_id):
    """403 for a project without a team, else None."""
    if project_id in _settings["solo"]:
        return {"status": 403, "json": {"error": {"message": "no team for this project"}}}
    return None


def _body(request):
    return request.json if isinstance(request.json, dict) else {}


def _member(handler):
    """A POST route of the team: 401 without a session, else
    handler(request, sid, body, team) under the lock."""
    def checked(request):
        sid = request.session()
        if not sid:
            return _signed_out()
        body = _body(request)
        with _lock:
            refused = _no_team(body.get("projectId"))
            if refused:
                return refused
            team = _team(body.get("projectId"), body.get("activityId"))
            return handler(request, sid, body, team)
    return checked


def register(router):
    router.on_reset(_reset)

    def control(request):
        body = _body(request)
        with _lock:
            if "names" in body:
                _settings["names"] = dict(body["names"])
            if "ttl" in body:
                _settings["ttl"] = body["ttl"]
            if "takeover" in body:
                _settings["takeover"] = body["takeover"]
            if "solo" in body:
                _settings["solo"] = list(body["solo"])
        return {"json": {}}

    router.control("POST", "team", control)

    def state(request):
        sid = request.session()
        if not sid:
            return _signed_out()
        project_id = request.query_value("projectId")
        activity_id = request.query_value("activityId")
        with _lock:
            refused = _no_team(project_id)
        if refused:
            return refused
        repo = _repo(request, project_id, activity_id)
        with _lock:
            team = _team(project_id, activity_id)
            return {"json": {
                "me": {"userId": sid, "name": _name(sid), "email": f"{sid}@example.com"},
                "team": {"id": f"team-{project_id}", "name": "우리 팀"},
                "repo": repo,
                "lease": _lease_json(_live_lease(team)),
                "orders": team["orders"],
                "board": team["board"],
                "ai": {"active": 0, "queued": 0, "maxConcurrent": 4},
            }}

    def lease(request, sid, body, team):
        device = body.get("deviceId")
        current = _live_lease(team)
        ttl = _settings["ttl"]
        mine = current is not None and current["userId"] == sid and current["device"] == device
        if body.get("release"):
            if mine:
                team["lease"] = None
            return {"json": {"leader": False, "lease": _lease_json(team["lease"]), "ttlSeconds": ttl}}
        grant = current is None or mine
        if not grant and body.get("takeover"):
            mode = _settings["takeover"]
            if mode == "grant" or (mode == "record" and body.get("force")):
                grant = True
            elif mode == "record":
                current["takeoverPending"] = sid
        if grant:
            pending = current.get("takeoverPending") if mine else None
            if team["device"] != device:
                _requeue_elsewhere(team, device)
            team["device"] = device
            team["lease"] = {"userId": sid, "device": device, "expires": time.monotonic() + ttl,
                             "takeoverPending": pending}
        return {"json": {"leader": grant, "lease": _lease_json(team["lease"]), "ttlSeconds": ttl}}

    def create_order(request, sid, body, team):
        revert_of = body.get("revertOf")
        undone = _find(team, revert_of) if revert_of else None
        order = {
            "id": f"order-{_next_order[0]}", "authorId": sid, "authorName": _name(sid),
            "text": body.get("text", f"되돌리기: {revert_of}" if revert_of else ""),
            "mode": body.get("mode", "build"), "status": "queued",
            "result": None, "commitSha": None, "steps": [], "revertOf": revert_of,
            "revertSha": (undone or {}).get("commitSha") if revert_of else None,
            "runnerDeviceId": None, "cancelRequested": False,
            "createdAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "startedAt": None, "finishedAt": None,
        }
        _next_order[0] += 1
        team["orders"].append(order)
        return {"json": order}

    def _start(order, body):
        order["status"] = "running"
        order["runnerDeviceId"] = body.get("deviceId")
        order["startedAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        return {"json": {"order": order}}

    def claim(request, sid, body, team):
        lease = _live_lease(team)
        if not lease or lease["userId"] != sid or lease["device"] != body.get("deviceId"):
            return {"status": 409, "json": {"error": {"message": "not leader"}}}
        for order in team["orders"]:
            if order["status"] == "queued" and order["mode"] != "plan":
                return _start(order, body)
        return {"json": {"order": None}}

    def claim_plan(request, sid, body, team):
        for order in team["orders"]:
            if order["status"] == "queued" and order["mode"] == "plan" and order["authorId"] == sid:
                return _start(order, body)
        return {"json": {"order": None}}

    def progress(request, sid, body, team):
        order = _find(team, body.get("orderId"))
        if order:
            order["steps"] = body.get("steps") or []
        return {"json": {}}

    def finish(request, sid, body, team):
        order = _find(team, body.get("orderId"))
        if not order:
            return {"status": 404, "json": {"error": {"message": "no such order"}}}
        order.update({"status": body.get("status"), "result": body.get("result"),
                      "commitSha": body.get("commitSha"), "steps": body.get("steps") or [],
                      "finishedAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
        return {"json": order}

    def cancel(request, sid, body, team):
        order = _find(team, body.get("orderId"))
        if not order:
            return {"status": 404, "json": {"error": {"message": "no such order"}}}
        if order["status"] == "queued":
            team["orders"].remove(order)
            return {"json": {"deleted": True}}
        order["cancelRequested"] = True
        return {"json": {"deleted": False}}

    def withdraw(request, sid, body, team):
        order = _find(team, body.get("orderId"))
        if order and order["status"] == "queued" and order["authorId"] == sid:
            team["orders"].remove(order)
        return {"json": {}}

    def board(request, sid, body, team):
        team["board"] = body.get("board")
        return {"json": {}}

    def steps(request):
        if not request.session():
            return _signed_out()
        with _lock:
            team = _team(request.query_value("projectId"), request.query_value("activityId"))
            order = _find(team, request.query_value("orderId"))
            return {"json": {"steps": order["steps"] if order else []}}

    router.post("/api/desktop/build/orders/claim", _member(claim))
    router.post("/api/desktop/build/orders/claim-plan", _member(claim_plan))
    router.post("/api/desktop/build/orders/progress", _member(progress))
    router.post("/api/desktop/build/orders/finish", _member(finish))
    router.post("/api/desktop/build/orders/cancel", _member(cancel))
    router.post("/api/desktop/build/orders/withdraw", _member(withdraw))
    router.post("/api/desktop/build/board", _member(board))
    router.get("/api/desktop/build/orders/steps", steps)
    router.get("/api/desktop/build/state", state)
    router.post("/api/desktop/build/lease", _member(lease))
    router.post("/api/desktop/build/orders", _member(create_order))
