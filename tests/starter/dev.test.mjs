// The starter's development server: address, API inside it, page report,
// browser error log and the page limits on every page.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { before, describe, test } from "node:test";

import { copyApp, freePort, get, killGroup, startDev, start, appEnv, waitFor } from "./lib.mjs";

// Vite's file watcher can miss a change on a very busy machine; writing the
// same text again every two seconds while a test waits gives it another event.
let rewriting = null;
function writeSource(file, text) {
  fs.writeFileSync(file, text);
  clearInterval(rewriting);
  rewriting = setInterval(() => fs.writeFileSync(file, text), 2000);
  rewriting.unref();
}
function stopRewriting() {
  clearInterval(rewriting);
  rewriting = null;
}

describe("dev server", () => {
  let folder;
  let url;
  let dev;

  before(async () => {
    folder = copyApp("dev");
    fs.mkdirSync(path.join(folder, "public"), { recursive: true });
    fs.writeFileSync(path.join(folder, "public", "plain.html"), "<!doctype html><html><head><title>plain</title></head><body>plain</body></html>");
    const port = await freePort();
    ({ url, child: dev } = await startDev(folder, port));
    assert.equal(url, `http://127.0.0.1:${port}/app/`);
  });

  test("serves the page under /app/ with the title, the page limits and the reporter", async () => {
    const page = await get(url);
    assert.equal(page.status, 200);
    assert.match(page.text, /<title>Orvane &quot;test&quot; &lt;app&gt;<\/title>/);
    const head = page.text.slice(page.text.indexOf("<head>"));
    assert.ok(head.startsWith("<head><script data-orvane-limits>"), head.slice(0, 80));
    assert.equal(page.text.split("data-orvane-limits").length, 2, "the limits are added once");
    assert.match(page.text, /data-orvane-reporter/);
  });

  test("the app's address without its trailing slash leads to the app", async () => {
    const bare = url.replace(/\/$/, "");
    // Each request on a connection of its own (see get): a kept-alive one
    // can be closed by the server just as the next request goes out.
    for (const [address, location] of [[bare, "/app/"], [`${bare}?tab=2`, "/app/?tab=2"]]) {
      const answer = await get(address);
      assert.equal(answer.status, 302, address);
      assert.equal(answer.headers.get("location"), location, address);
    }
    const target = new URL((await get(bare)).headers.get("location"), bare).href;
    assert.equal(target, url);
    const followed = await get(target);
    assert.equal(followed.status, 200);
    assert.match(followed.text, /data-orvane-reporter/);
  });

  test("plain HTML pages of the public folder get the page limits", async () => {
    const page = await get(`${url}plain.html`);
    assert.equal(page.status, 200);
    assert.match(page.text, /<head><script data-orvane-limits>/);
    assert.match(page.text, /<body>plain<\/body>/);
  });

  test("serves the API under /app/api/", async () => {
    const hello = await get(`${url}api/hello`);
    assert.equal(hello.status, 200);
    assert.deepEqual(JSON.parse(hello.text), { message: "안녕하세요!" });
  });

  test("the API gets the request's method, query, headers and body, and streams its answer", async () => {
    const api = path.join(folder, "server", "api.ts");
    const original = fs.readFileSync(api, "utf8");
    const routes = `app.post("/echo", async (c) => c.json({ query: c.req.query("q"), kind: c.req.header("x-kind"), body: await c.req.json() }));
app.get("/stream", () => {
  const encoder = new TextEncoder();
  return new Response(new ReadableStream({
    start(controller) {
      controller.enqueue(encoder.encode("first "));
      setTimeout(() => { controller.enqueue(encoder.encode("second")); controller.close(); }, 50);
    },
  }));
});

export default app;`;
    try {
      writeSource(api, original.replace("export default app;", routes));
      const echo = await waitFor("the echo route", async () => {
        const answer = await get(`${url}api/echo?q=1`, {
          method: "POST",
          headers: { "content-type": "application/json", "x-kind": "test" },
          body: JSON.stringify({ note: "가나다" }),
        });
        return answer.status === 200 ? answer : null;
      });
      assert.deepEqual(JSON.parse(echo.text), { query: "1", kind: "test", body: { note: "가나다" } });
      assert.equal((await get(`${url}api/stream`)).text, "first second");
    } finally {
      writeSource(api, original);
    }
    await waitFor("the API back", async () => (await get(`${url}api/echo`, { method: "POST", body: "{}" })).status === 404);
    stopRewriting();
  });

  test("a failing API answers 500 with its stack, also in the log", async () => {
    const api = path.join(folder, "server", "api.ts");
    const original = fs.readFileSync(api, "utf8");
    try {
      writeSource(api, original.replace("export default app;", 'app.get("/boom", () => {\n  throw new Error("route went wrong");\n});\n\nexport default app;'));
      const boom = await waitFor("the reloaded API", async () => {
        const answer = await get(`${url}api/boom`);
        return answer.status === 500 ? answer : null;
      });
      assert.match(boom.text, /^server\/api\.ts failed: Error: route went wrong\n\s+at /);
      await waitFor("the error in the dev server's output", () => dev.output.includes("server/api.ts failed: Error: route went wrong"));

      writeSource(api, `throw new Error("module went wrong");\n${original}`);
      const broken = await waitFor(() => `the reloaded API\n${dev.output.slice(-3000)}`, async () => {
        const answer = await get(`${url}api/hello`);
        return answer.status === 500 && answer.text.includes("module went wrong") ? answer : null;
      });
      assert.match(broken.text, /^server\/api\.ts failed: Error: module went wrong/);
    } finally {
      writeSource(api, original);
    }
    await waitFor("the API back", async () => (await get(`${url}api/hello`)).status === 200);
    stopRewriting();
  });

  test("the page report: 404 before any page, then the last report", async () => {
    const report = `${url}__orvane/page`;
    const none = await get(report);
    assert.equal(none.status, 404);
    assert.deepEqual(JSON.parse(none.text), { error: "no snapshot yet" });

    const ignored = await get(report, { method: "POST", body: "not json" });
    assert.equal(ignored.status, 204);
    assert.equal((await get(report)).status, 404);

    const before = Date.now();
    const posted = await get(report, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ page: "/about", title: "소개", text: "가".repeat(9000) }),
    });
    assert.equal(posted.status, 204);
    const answer = await get(report);
    assert.equal(answer.status, 200);
    const kept = JSON.parse(answer.text);
    assert.deepEqual(Object.keys(kept), ["at", "page", "title", "text"]);
    assert.equal(kept.page, "/about");
    assert.equal(kept.title, "소개");
    assert.equal(kept.text, "가".repeat(8000));
    assert.ok(kept.at >= before && kept.at <= Date.now());
  });

  test("the error log: lines appended, messages cut, a large log emptied first", async () => {
    const log = `${url}__orvane/log`;
    const file = path.join(folder, ".orvane", "browser.log");
    fs.rmSync(path.join(folder, ".orvane"), { recursive: true, force: true });
    const send = (body) => get(log, { method: "POST", headers: { "content-type": "application/json" }, body });

    assert.equal((await send(JSON.stringify({ kind: "error", message: "first failure", page: "/about" }))).status, 204);
    assert.equal((await send("{")).status, 204);
    assert.equal((await send(JSON.stringify({ kind: "error" }))).status, 204);
    assert.equal((await send(JSON.stringify({ kind: "console.error", message: "x".repeat(5000), page: "/" }))).status, 204);
    const lines = fs.readFileSync(file, "utf8").split("\n");
    assert.equal(lines.length, 3, lines.join("\n").slice(0, 300));
    assert.match(lines[0], /^\S+ \/about error: first failure$/);
    assert.match(lines[1], new RegExp(`^\\S+ / console\\.error: ${"x".repeat(4000)}$`));
    assert.equal(lines[2], "");

    fs.writeFileSync(file, "old line\n".repeat(25_000));
    await send(JSON.stringify({ kind: "unhandled rejection", message: "after the cut", page: "/" }));
    assert.match(fs.readFileSync(file, "utf8"), /^\S+ \/ unhandled rejection: after the cut\n$/);
  });

  test("a second dev server on a taken port fails instead of moving", async () => {
    const port = Number(new URL(url).port);
    const other = start(folder, "npm", ["run", "dev"], appEnv({ PORT: String(port) }));
    let timer;
    const outcome = await Promise.race([
      other.exited,
      new Promise((resolve) => (timer = setTimeout(() => resolve("still running"), 60_000))),
    ]);
    clearTimeout(timer);
    killGroup(other);
    assert.notEqual(outcome, "still running", other.output);
    assert.notEqual(outcome.code, 0);
    assert.match(other.output, /already in use|EADDRINUSE/i);
  });

  test("the dev server listens on 127.0.0.1 only", async () => {
    const port = Number(new URL(url).port);
    const reachable = (host) =>
      new Promise((resolve) => {
        const socket = net.connect({ host, port });
        socket.once("connect", () => (socket.destroy(), resolve(true)));
        socket.once("error", () => resolve(false));
      });
    assert.equal(await reachable("127.0.0.1"), true);
    assert.equal(await reachable("::1"), false);
  });
});
