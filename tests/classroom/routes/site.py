"""Class site: the home page /desktop/explorer (sets the session cookie `sid`),
project pages with orvane:// links, a download and new-window links.

Page elements carry ids so that window tests can find them:
  home page:    #session, #open-home, #project-link-<id>, #frames-link
  project page: #open-workspace, #open-project, #open-home, #external-link,
                #external-file-link, #external-no-url, #download-link,
                #new-window-link, #window-open-button
  every page:   #desktop-global (what the page saw of window.__ORVANE_DESKTOP__)
"""
import html
import secrets
from urllib.parse import quote, unquote, urlencode

PROJECTS = {
    "demo-project": ("데모 프로젝트", [("activity-1", "첫 번째 활동"), ("activity-2", "두 번째 활동")]),
    "team-project": ("팀 프로젝트", [("team-activity", "팀 활동")]),
}

# Bytes of the download: text with Korean, then every byte value once.
DOWNLOAD_BYTES = "Orvane classroom download\n한글 줄\n".encode("utf-8") + bytes(range(256))
DOWNLOAD_NAME = "orvane-sample.bin"
EXTERNAL_URL = "https://example.com/docs/start?topic=orvane&lang=ko#part"
COOKIE_LIFETIME = 86400  # persistent, so the web view keeps it across a restart


def _page(title, body):
    text = f"""<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>{html.escape(title)}</title></head>
<body>
<h1>{html.escape(title)}</h1>
{body}
<pre id="desktop-global"></pre>
<script>
document.getElementById('desktop-global').textContent = JSON.stringify({{
  present: typeof window.__ORVANE_DESKTOP__ !== 'undefined',
  frozen: Object.isFrozen(window.__ORVANE_DESKTOP__ || {{}}),
  version: (window.__ORVANE_DESKTOP__ || {{}}).version || null,
  top: window.top === window,
}});
</script>
</body></html>
"""
    return {"headers": {"Content-Type": "text/html; charset=utf-8"}, "body": text}


def _link(element_id, href, text, extra=""):
    return (f'<p><a id="{element_id}" href="{html.escape(href, quote=True)}"{extra}>'
            f'{html.escape(text)}</a></p>')


def open_link(origin, **keys):
    """orvane://open?... with the keys in the order the site writes them."""
    order = ("server", "project", "name", "activity", "activityName", "view")
    pairs = [(key, keys[key]) for key in order if keys.get(key) is not None]
    return "orvane://open?" + urlencode(pairs)


def external_link(url):
    return "orvane://external?" + urlencode([("url", url)]) if url is not None else "orvane://external"


def _project(project_id):
    return PROJECTS.get(project_id, (f"프로젝트 {project_id}", [("activity-1", "첫 번째 활동")]))


def register(router):
    context = router.context

    def explorer(request):
        sid = request.session()
        set_cookies = []
        wanted = request.query_value("sid")
        if wanted or not sid:
            sid = wanted or secrets.token_hex(16)
            set_cookies.append(f"sid={sid}; Path=/; Max-Age={COOKIE_LIFETIME}; HttpOnly; SameSite=Lax")
        context.add_session(sid)
        # Extra cookies for tests of the Cookie header: ?cookie=name=value (repeatable).
        for pair in request.query_values("cookie"):
            name, sep, value = pair.partition("=")
            if sep and name and not any(ch in pair for ch in "\r\n;"):
                set_cookies.append(f"{name}={value}; Path=/; Max-Age={COOKIE_LIFETIME}")
        items = "".join(
            _link(f"project-link-{pid}", f"/desktop/explorer/project/{quote(pid)}", name)
            for pid, (name, _) in PROJECTS.items())
        body = (f'<p>로그인됨: <span id="session">{html.escape(sid)}</span></p>'
                f'{_link("open-home", open_link(context.origin, server=context.origin), "수업 홈")}'
                f'<h2>프로젝트</h2>{items}'
                f'{_link("frames-link", "/desktop/explorer/frames", "프레임")}')
        reply = _page("Orvane 수업", body)
        if set_cookies:
            reply["headers"]["Set-Cookie"] = set_cookies
        return reply

    def project(request):
        project_id = unquote(request.params["id"])
        name, activities = _project(project_id)
        name = request.query_value("name", name)
        activity_id = request.query_value("activity", activities[0][0])
        activity_name = request.query_value("activityName",
                                            dict(activities).get(activity_id, "활동"))
        origin = context.origin
        workspace = open_link(origin, server=origin, project=project_id, name=name,
                              activity=activity_id, activityName=activity_name,
                              view=request.query_value("view", "workspace"))
        body = "".join([
            _link("open-workspace", workspace, "활동 열기"),
            _link("open-project", open_link(origin, server=origin, project=project_id, name=name),
                  "프로젝트 보기"),
            _link("open-home", open_link(origin, server=origin), "수업 홈"),
            _link("external-link", external_link(EXTERNAL_URL), "바깥 문서"),
            _link("external-file-link", external_link("file:///etc/hostname"), "파일 링크"),
            _link("external-no-url", "orvane://external?x=1", "주소 없는 링크"),
            _link("download-link", "/desktop/explorer/download", "자료 받기"),
            _link("new-window-link", origin + "/desktop/explorer/target/new-window", "새 창 링크",
                  ' target="_blank"'),
            '<p><button id="window-open-button" onclick="window.open('
            f"'{origin}/desktop/explorer/target/window-open')\">새 창 열기</button></p>",
        ])
        return _page(name, body)

    def download(request):
        filename = request.query_value("name", DOWNLOAD_NAME)
        filename = "".join(ch for ch in filename if ch >= " " and ch != "\x7f")
        ascii_name = filename.encode("ascii", "replace").decode().replace("\\", "_").replace('"', "_")
        disposition = f'attachment; filename="{ascii_name}"'
        if ascii_name != filename:
            disposition += "; filename*=UTF-8''" + quote(filename, safe="")
        return {"headers": {"Content-Type": "application/octet-stream",
                            "Content-Disposition": disposition},
                "body_bytes": DOWNLOAD_BYTES}

    def target(request):
        which = request.params["name"]
        return _page(f"target {which}", f'<p id="target-name">{html.escape(which)}</p>')

    def frames(request):
        return _page("frames", '<iframe id="sub-frame" src="/desktop/explorer/target/sub-frame"'
                               ' width="600" height="200"></iframe>')

    router.get("/desktop/explorer", explorer)
    router.get("/desktop/explorer/project/{id}", project)
    router.get("/desktop/explorer/download", download)
    router.get("/desktop/explorer/target/{name}", target)
    router.get("/desktop/explorer/frames", frames)
