// `npm run build` and the production server it makes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";

import { build, copyApp, freePort, get, killGroup, startBuilt } from "./lib.mjs";

const SCHEMA = "\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);\n";
const ROUTE = `
app.get("/orvane-db", (c) => {
  db.prepare("INSERT INTO notes (body) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM notes)").run("hello");
  const rows = db.prepare("SELECT * FROM notes").all();
  const plain = rows.every((row) => Object.getPrototypeOf(row) === Object.prototype);
  return c.json({ check: \`rows=\${rows.length} cols=\${Object.keys(rows[0] ?? {}).join("+")} plain=\${plain}\` });
});
`;

// The app with one table and a route that uses it, as an app grown from the starter would be.
function withDatabaseRoute(folder) {
  const db = path.join(folder, "server", "db.ts");
  fs.writeFileSync(db, fs.readFileSync(db, "utf8").replace(/const SCHEMA = `[^`]*`/, `const SCHEMA = \`${SCHEMA}\``));
  const api = path.join(folder, "server", "api.ts");
  const text = fs.readFileSync(api, "utf8");
  const at = text.indexOf("export default app");
  fs.writeFileSync(api, `import { db } from "./db";\n${text.slice(0, at)}${ROUTE}\n${text.slice(at)}`);
}

describe("the build", () => {
  let folder;

  before(() => {
    folder = copyApp("build");
    withDatabaseRoute(folder);
    fs.mkdirSync(path.join(folder, "public"), { recursive: true });
    fs.writeFileSync(path.join(folder, "public", "plain.html"), "<html><head><title>plain</title></head><body>plain</body></html>");
    build(folder);
  });

  test("makes dist/public/index.html and dist/server.js", () => {
    const index = fs.readFileSync(path.join(folder, "dist", "public", "index.html"), "utf8");
    assert.match(index, /<title>Orvane &quot;test&quot; &lt;app&gt;<\/title>/);
    assert.match(index, /<head><script data-orvane-limits>/);
    assert.doesNotMatch(index, /data-orvane-reporter/, "the reporter belongs to the dev server only");
    assert.match(index, /src="\/app\/assets\/index-[^"]+\.js"/);
    assert.ok(fs.statSync(path.join(folder, "dist", "server.js")).isFile());
    assert.ok(!fs.existsSync(path.join(folder, "dist", "public", "server.js")));
    const plain = fs.readFileSync(path.join(folder, "dist", "public", "plain.html"), "utf8");
    assert.match(plain, /^<html><head><script data-orvane-limits>/);
  });

  test("the built server serves the screens and the API under /app/", async () => {
    const port = await freePort();
    const data = path.join(folder, "built-data");
    const { child, url } = await startBuilt(folder, port, { ORVANE_DATA_DIR: data });
    try {
      const page = await get(url);
      assert.equal(page.status, 200);
      assert.match(page.text, /Orvane &quot;test&quot; &lt;app&gt;/);

      const route = await get(`${url}about`);
      assert.equal(route.status, 200, "the app's own routes answer index.html");
      assert.equal(route.text, page.text);

      const script = page.text.match(/src="(\/app\/assets\/[^"]+\.js)"/)[1];
      const asset = await get(`http://127.0.0.1:${port}${script}`);
      assert.equal(asset.status, 200);
      assert.match(asset.headers.get("content-type"), /javascript/);

      const hello = await get(`${url}api/hello`);
      assert.deepEqual(JSON.parse(hello.text), { message: "안녕하세요!" });

      for (const missing of ["api/nothing", "api/hello/more", "api"]) {
        const answer = await get(`${url}${missing}`);
        assert.equal(answer.status, 404, missing);
        assert.deepEqual(JSON.parse(answer.text), { error: "Not found" }, missing);
      }

      const root = await get(`http://127.0.0.1:${port}/`);
      assert.ok(root.status >= 300 && root.status < 400, `root answered ${root.status}`);
      assert.equal(root.headers.get("location"), "/app/");

      const database = await get(`${url}api/orvane-db`);
      assert.deepEqual(JSON.parse(database.text), { check: "rows=1 cols=id+body plain=true" });
      assert.ok(fs.statSync(path.join(data, "app.db")).isFile(), "the data lives in ORVANE_DATA_DIR");
      assert.ok(!fs.existsSync(path.join(folder, ".data")));
    } finally {
      killGroup(child);
    }
  });

  test("a deployment build puts its base path everywhere", async () => {
    const base = "/apps/selftest0001/";
    build(folder, { ORVANE_BASE: base });
    const index = fs.readFileSync(path.join(folder, "dist", "public", "index.html"), "utf8");
    assert.ok(index.includes(`${base}assets/`), index.slice(0, 400));
    const port = await freePort();
    const { child } = await startBuiltAt(folder, port, base);
    try {
      const hello = await get(`http://127.0.0.1:${port}${base}api/hello`);
      assert.deepEqual(JSON.parse(hello.text), { message: "안녕하세요!" });
      const root = await get(`http://127.0.0.1:${port}/`);
      assert.equal(root.headers.get("location"), base);
      assert.equal((await get(`http://127.0.0.1:${port}/app/`)).status, 404);
    } finally {
      killGroup(child);
    }
  });
});

async function startBuiltAt(folder, port, base) {
  const { start, appEnv, waitFor } = await import("./lib.mjs");
  const child = start(folder, "node", ["dist/server.js"], appEnv({ PORT: String(port), ORVANE_DATA_DIR: path.join(folder, "deploy-data") }));
  await waitFor(() => `the deployed server\n${child.output}`, async () => (await get(`http://127.0.0.1:${port}${base}`)).status === 200);
  return { child };
}
