"""Deployment: prepare an app, upload a version, send a thumbnail, status.

Every route needs the class site's session (cookie `sid`): without it 401.
Apps are numbered per (projectId, activityId) in the order they are first
prepared: "app-1", "app-2", … with `url` and `base` "/apps/{id}/".

- `POST /api/desktop/apps/prepare` {"activityId", "projectId"}: {"app": record}.
- `POST /api/desktop/apps/{id}/versions[?commit=SHA]`: the body must start
  with the ten bytes of a gzip header without time stamp (1f 8b 08 00 00 00
  00 00 00 ff) and hold a tar listing `public/index.html` and `server.js`
  (else 400 {"error"}); kept as ROOT/apps/{id}/version-N.tar.gz; the app
  becomes live with `deployedAt` now and `commitSha` from the query.
- `PUT /api/desktop/apps/{id}/thumb`: the bytes kept as ROOT/apps/{id}/thumb
  with their Content-Type beside them in thumb.type; {}.
- `GET /api/desktop/apps/?projectId=…&activityId=…`: {"app": record or null,
  "canDeploy": …}.
- Controls, `POST /__deploy/control` {"canDeploy": bool, "disabled": bool,
  "uploadDelayMs": n}: what status answers for canDeploy (default true),
  the apps' `disabled` (default false), and a pause before each upload reply
  (default 0). Reset restores the defaults and forgets the apps.
"""
import datetime
import io
import os
import tarfile
import threading
import time
from urllib.parse import unquote

GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF])
DEFAULT_CONTROLS = {"canDeploy": True, "disabled": False, "uploadDelayMs": 0}


def _signed_out():
    return {"status": 401, "json": {"error": "로그인이 필요해요"}}


def _bad(text):
    return {"status": 400, "json": {"error": text}}


def register(router):
    lock = threading.Lock()
    apps = {}  # id -> record
    by_activity = {}  # (projectId, activityId) -> id
    versions = {}  # id -> count
    controls = dict(DEFAULT_CONTROLS)

    def reset():
        with lock:
            apps.clear()
            by_activity.clear()
            versions.clear()
            controls.clear()
            controls.update(DEFAULT_CONTROLS)

    router.on_reset(reset)

    def shown(record):
        answer = dict(record)
        answer["disabled"] = controls["disabled"]
        return answer

    def app_folder(app_id):
        folder = os.path.join(router.context.root, "apps", app_id.replace("/", "_"))
        os.makedirs(folder, exist_ok=True)
        return folder

    def prepare(request):
        if not request.session():
            return _signed_out()
        body = request.json if isinstance(request.json, dict) else {}
        project_id, activity_id = body.get("projectId"), body.get("activityId")
        if not isinstance(project_id, str) or not isinstance(activity_id, str):
            return _bad("projectId and activityId are required")
        with lock:
            key = (project_id, activity_id)
            if key not in by_activity:
                app_id = f"app-{len(by_activity) + 1}"
                by_activity[key] = app_id
                apps[app_id] = {"id": app_id, "title": f"{activity_id} 앱", "url": f"/apps/{app_id}/",
                                "base": f"/apps/{app_id}/", "live": False, "disabled": False,
                                "deployedAt": None, "commitSha": None, "gallery": None}
            return {"json": {"app": shown(apps[by_activity[key]])}}

    def refusal(request):
        """The reply for a request without session or for an unknown app, else None."""
        if not request.session():
            return _signed_out()
        app_id = unquote(request.params["id"])
        with lock:
            if app_id not in apps:
                return {"status": 404, "json": {"error": f"no app {app_id}"}}
        return None

    def upload(request):
        refused = refusal(request)
        if refused:
            return refused
        app_id = unquote(request.params["id"])
        with lock:
            delay = controls["uploadDelayMs"]
        if not request.body.startswith(GZIP_HEADER):
            return _bad("not a gzip archive without time stamp")
        try:
            with tarfile.open(fileobj=io.BytesIO(request.body), mode="r:gz") as archive:
                names = archive.getnames()
        except (tarfile.TarError, OSError, EOFError) as problem:
            return _bad(f"not a tar archive: {problem}")
        if "public/index.html" not in names or "server.js" not in names:
            return _bad("the archive lacks public/index.html or server.js")
        if delay:
            time.sleep(delay / 1000)
        with lock:
            versions[app_id] = versions.get(app_id, 0) + 1
            number = versions[app_id]
            record = apps[app_id]
            record["live"] = True
            record["deployedAt"] = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
            record["commitSha"] = request.query_value("commit")
            answer = shown(record)
        with open(os.path.join(app_folder(app_id), f"version-{number}.tar.gz"), "wb") as handle:
            handle.write(request.body)
        return {"json": {"app": answer}}

    def thumb(request):
        refused = refusal(request)
        if refused:
            return refused
        folder = app_folder(unquote(request.params["id"]))
        with open(os.path.join(folder, "thumb"), "wb") as handle:
            handle.write(request.body)
        with open(os.path.join(folder, "thumb.type"), "w", encoding="utf-8") as handle:
            handle.write(request.header("content-type", ""))
        return {"json": {}}

    def status(request):
        if not request.session():
            return _signed_out()
        key = (request.query_value("projectId"), request.query_value("activityId"))
        with lock:
            app_id = by_activity.get(key)
            record = shown(apps[app_id]) if app_id else None
            return {"json": {"app": record, "canDeploy": controls["canDeploy"]}}

    def control(request):
        body = request.json if isinstance(request.json, dict) else {}
        with lock:
            for key in DEFAULT_CONTROLS:
                if key in body:
                    controls[key] = body[key]
            return {"json": dict(controls)}

    router.post("/api/desktop/apps/prepare", prepare)
    router.post("/api/desktop/apps/{id}/versions", upload)
    router.add("PUT", "/api/desktop/apps/{id}/thumb", thumb)
    router.get("/api/desktop/apps/", status)
    router.post("/__deploy/control", control)
