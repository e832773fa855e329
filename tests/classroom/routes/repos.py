"""Team repositories: git smart HTTP for bare repositories under the root.

`/git/{name}.git/...` is served by `git http-backend` (run as CGI) from
`ROOT/git/{name}.git`, pushes included. The class site's session (cookie
`sid`) is required: without it 401, as the class server answers a signed-out
device. Tests make the repositories themselves (`git init --bare -b main`)
and may add hooks, e.g. a `hooks/update` that exits 1 to refuse pushes.
"""
import json
import os
import subprocess


def _cgi_environment(request, root, rest):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("GIT_") and key not in ("CONTENT_TYPE", "CONTENT_LENGTH")}
    env.update({
        "GIT_PROJECT_ROOT": os.path.join(root, "git"),
        "GIT_HTTP_EXPORT_ALL": "1",
        # Pushes are on: the real server takes them from a signed-in member.
        "GIT_CONFIG_COUNT": "1",
        "GIT_CONFIG_KEY_0": "http.receivepack",
        "GIT_CONFIG_VALUE_0": "true",
        "REQUEST_METHOD": request.method,
        "PATH_INFO": rest,
        "QUERY_STRING": request.query_string,
        "CONTENT_LENGTH": str(len(request.body)),
        "REMOTE_USER": request.session() or "",
        "REMOTE_ADDR": "127.0.0.1",
        "SERVER_PROTOCOL": "HTTP/1.1",
    })
    if request.header("content-type"):
        env["CONTENT_TYPE"] = request.header("content-type")
    for name in ("content-encoding", "git-protocol", "accept"):
        if request.header(name):
            env["HTTP_" + name.upper().replace("-", "_")] = request.header(name)
    return env


def _write_cgi_reply(handler, output):
    head, _, body = output.partition(b"\r\n\r\n")
    if not _:
        head, _, body = output.partition(b"\n\n")
    status = 200
    headers = []
    for line in head.decode("latin-1").splitlines():
        name, _, value = line.partition(":")
        if name.lower() == "status":
            status = int(value.strip().split()[0])
        elif name:
            headers.append((name, value.strip()))
    handler.send_response(status)
    for name, value in headers:
        if name.lower() not in ("content-length", "transfer-encoding"):
            handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if handler.command != "HEAD":
        handler.wfile.write(body)
    handler.wfile.flush()


def register(router):
    def repository(request):
        if not request.session():
            return {"status": 401, "json": {"error": "로그인이 필요해요"}}
        rest = request.path[len("/git"):]
        if "/../" in rest + "/" or not rest.split("/")[1].endswith(".git"):
            return {"status": 404, "json": {"error": "no such repository"}}
        env = _cgi_environment(request, request.context.root, rest)

        def write(handler, request):
            done = subprocess.run(["git", "http-backend"], input=request.body, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            if done.returncode != 0 and not done.stdout:
                message = done.stderr.decode("utf-8", "replace")
                body = json.dumps({"error": message}).encode()
                handler.send_response(500)
                handler.send_header("Content-Type", "application/json")
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)
                return
            _write_cgi_reply(handler, done.stdout)

        return {"write": write}

    router.add("*", "/git/{path...}", repository)
