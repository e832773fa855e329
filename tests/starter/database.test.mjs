// The starter's database layer (server/db.ts) on node:sqlite: where the file
// lives, schema changes with their backup, statements and transactions. Each
// step runs in a fresh Node.js process, as a fresh start of the app would.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { before, describe, test } from "node:test";

import { appEnv, copyApp, run } from "./lib.mjs";

let folder;

function setSchema(schema) {
  const file = path.join(folder, "server", "db.ts");
  const text = fs.readFileSync(file, "utf8");
  const start = text.indexOf("const SCHEMA = `") + "const SCHEMA = `".length;
  const end = text.indexOf("`", start);
  fs.writeFileSync(file, text.slice(0, start) + schema + text.slice(end));
}

// Runs `body` (the text of an async function of `db`) in a new process and
// answers what it returned.
function withDb(body, env = {}) {
  const script = path.join(folder, `step-${process.hrtime.bigint()}.mjs`);
  fs.writeFileSync(
    script,
    `import { db } from "./server/db.ts";\n` +
      `try { const answer = await (async () => { ${body} })(); console.log("ANSWER " + JSON.stringify(answer ?? null)); }\n` +
      `catch (error) { console.log("ERROR " + JSON.stringify(String(error.message))); }\n`,
  );
  const result = run(folder, "node", ["--no-warnings", script], appEnv(env), 60_000);
  fs.rmSync(script);
  const line = result.output.split("\n").find((l) => l.startsWith("ANSWER ") || l.startsWith("ERROR "));
  assert.ok(line, result.output);
  if (line.startsWith("ERROR ")) return { error: JSON.parse(line.slice(6)) };
  return JSON.parse(line.slice(7));
}

function backups() {
  const dir = path.join(folder, ".data", "backups");
  return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
}

describe("database", () => {
  before(() => {
    folder = copyApp("database");
  });

  test("creates .data/app.db with its settings and answers plain rows", () => {
    setSchema("\nCREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, done INTEGER, due TEXT, extra TEXT);\n");
    const answer = withDb(`
      const insert = db.prepare("INSERT INTO notes (body, done, due, extra) VALUES (?, ?, ?, ?)");
      const first = insert.run("첫 메모", true, new Date("2026-03-01T09:00:00Z"), undefined);
      const second = insert.run({ body: "x", done: false, due: null, extra: "y" }.body, false, null, "y");
      const rows = db.prepare("SELECT * FROM notes ORDER BY id").all();
      return {
        first, second, rows,
        plain: rows.every((row) => Object.getPrototypeOf(row) === Object.prototype),
        one: db.prepare("SELECT body FROM notes WHERE id = ?").get(2),
        none: db.prepare("SELECT body FROM notes WHERE id = ?").get(99) ?? "none",
        iterated: [...db.prepare("SELECT id FROM notes ORDER BY id").iterate()],
        journal: db.prepare("PRAGMA journal_mode").get(),
        keys: db.prepare("PRAGMA foreign_keys").get(),
        busy: db.prepare("PRAGMA busy_timeout").get(),
      };`);
    assert.deepEqual(answer.first, { changes: 1, lastInsertRowid: 1 });
    assert.deepEqual(answer.second, { changes: 1, lastInsertRowid: 2 });
    assert.deepEqual(answer.rows[0], { id: 1, body: "첫 메모", done: 1, due: "2026-03-01T09:00:00.000Z", extra: null });
    assert.deepEqual(answer.rows[1], { id: 2, body: "x", done: 0, due: null, extra: "y" });
    assert.equal(answer.plain, true);
    assert.deepEqual(answer.one, { body: "x" });
    assert.equal(answer.none, "none");
    assert.deepEqual(answer.iterated, [{ id: 1 }, { id: 2 }]);
    assert.deepEqual(answer.journal, { journal_mode: "wal" });
    assert.deepEqual(answer.keys, { foreign_keys: 1 });
    assert.deepEqual(Object.values(answer.busy), [5000]);
    assert.ok(fs.statSync(path.join(folder, ".data", "app.db")).isFile());
    assert.deepEqual(backups(), []);
  });

  test("a plain CREATE in SCHEMA runs again on the next start", () => {
    const answer = withDb(`return db.prepare("SELECT count(*) AS n FROM notes").get();`);
    assert.deepEqual(answer, { n: 2 });
    assert.deepEqual(backups(), []);
  });

  test("a changed table is rebuilt with its rows kept, after exactly one backup", () => {
    setSchema(
      "\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, done INTEGER, stars INTEGER NOT NULL DEFAULT 0);\n" +
        "CREATE INDEX IF NOT EXISTS notes_by_stars ON notes (stars);\n",
    );
    const answer = withDb(`return db.prepare("SELECT * FROM notes ORDER BY id").all();`);
    assert.deepEqual(answer, [
      { id: 1, body: "첫 메모", done: 1, stars: 0 },
      { id: 2, body: "x", done: 0, stars: 0 },
    ]);
    const made = backups();
    assert.equal(made.length, 1, made.join(", "));
    assert.match(made[0], /^app-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z\.db$/);

    const again = withDb(`return db.prepare("SELECT count(*) AS n FROM notes").get();`);
    assert.deepEqual(again, { n: 2 });
    assert.equal(backups().length, 1, "an unchanged schema makes no backup");
  });

  test("a new NOT NULL column without DEFAULT changes nothing and says why", () => {
    setSchema("\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, done INTEGER, stars INTEGER NOT NULL DEFAULT 0, owner TEXT NOT NULL);\n");
    const answer = withDb(`return db.prepare("SELECT * FROM notes").all();`);
    assert.match(answer.error, /nothing was changed/);
    assert.match(answer.error, /NOT NULL column needs a DEFAULT/);
    setSchema("\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL, done INTEGER, stars INTEGER NOT NULL DEFAULT 0);\nCREATE INDEX IF NOT EXISTS notes_by_stars ON notes (stars);\n");
    const kept = withDb(`return db.prepare("SELECT id, stars FROM notes ORDER BY id").all();`);
    assert.deepEqual(kept, [{ id: 1, stars: 0 }, { id: 2, stars: 0 }]);
  });

  test("transactions nest as savepoints and roll back what threw", () => {
    const answer = withDb(`
      const add = (body) => db.prepare("INSERT INTO notes (body) VALUES (?)").run(body);
      const count = () => db.prepare("SELECT count(*) AS n FROM notes").get().n;
      const start = count();
      const kept = db.transaction(() => {
        add("outer");
        try {
          db.transaction(() => { add("inner"); throw new Error("inner failed"); });
        } catch {}
        return count() - start;
      });
      let outerError = "";
      try {
        db.transaction(() => { add("lost"); db.transaction(() => add("lost too")); throw new Error("outer failed"); });
      } catch (error) { outerError = error.message; }
      let asyncError = "";
      try { db.transaction(async () => add("never")); } catch (error) { asyncError = error.message; }
      let promiseError = "";
      try { db.transaction(() => Promise.resolve(add("promised"))); } catch (error) { promiseError = error.message; }
      const bodies = db.prepare("SELECT body FROM notes WHERE id > 2 ORDER BY id").all().map((row) => row.body);
      return { kept, outerError, asyncError, promiseError, bodies };`);
    assert.equal(answer.kept, 1);
    assert.equal(answer.outerError, "outer failed");
    assert.equal(answer.asyncError, "db.transaction(fn): fn must not be async");
    assert.equal(answer.promiseError, "db.transaction(fn): fn must not be async");
    assert.deepEqual(answer.bodies, ["outer"]);
  });

  test("ORVANE_DATA_DIR moves the database, and at most five backups are kept", () => {
    const data = path.join(folder, "elsewhere");
    for (let i = 0; i < 7; i++) {
      setSchema(`\nCREATE TABLE IF NOT EXISTS counter (id INTEGER PRIMARY KEY${Array.from({ length: i }, (_, k) => `, c${k} INTEGER`).join("")});\n`);
      const answer = withDb(`db.prepare("INSERT INTO counter DEFAULT VALUES").run(); return db.prepare("SELECT count(*) AS n FROM counter").get();`, { ORVANE_DATA_DIR: data });
      assert.deepEqual(answer, { n: i + 1 });
    }
    assert.ok(fs.statSync(path.join(data, "app.db")).isFile());
    const kept = fs.readdirSync(path.join(data, "backups"));
    assert.equal(kept.length, 5, kept.join(", "));
  });
});
