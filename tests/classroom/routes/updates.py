"""Application updates: the manifest and the package files.

- GET /downloads/latest.json: `{root}/downloads/latest.json` as JSON
- GET /downloads/{name}: `{root}/downloads/{name}` as bytes

Tests write these files (a manifest and a package signed with a throw-away
minisign key) before they ask; a missing file, or a name that is not one plain
file name, answers 404. Scripts replace either reply (a stalled download:
`{"sse_raw": "..", "stall": true}`).
"""
import os

MANIFEST = "latest.json"


def _not_found():
    return {"status": 404, "headers": {"Content-Type": "text/plain"}, "body": "not found"}


def _file(root, name):
    """The bytes of downloads/<name>, or None."""
    if not name or name in (".", "..") or "/" in name or "\\" in name:
        return None
    path = os.path.join(root, "downloads", name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as handle:
        return handle.read()


def register(router):
    root = router.context.root

    def manifest(request):
        data = _file(root, MANIFEST)
        if data is None:
            return _not_found()
        return {"headers": {"Content-Type": "application/json"}, "body_bytes": data}

    def package(request):
        data = _file(root, request.params.get("name", ""))
        if data is None:
            return _not_found()
        return {"headers": {"Content-Type": "application/octet-stream"}, "body_bytes": data}

    router.get("/downloads/" + MANIFEST, manifest)
    router.get("/downloads/{name}", package)
