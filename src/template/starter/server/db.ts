// The app's database: one SQLite file, on the server side only.
//
// Every table the app uses is written in SCHEMA below, and only there. When
// SCHEMA changes, the file is brought in line with it on the next start: a
// changed table is rebuilt with its rows kept (after a backup into
// .data/backups), new tables and indexes are created.
//
//   import { db } from "./db";
//   const notes = db.prepare("SELECT * FROM notes ORDER BY id DESC").all();
//   const { lastInsertRowid } = db.prepare("INSERT INTO notes (body) VALUES (?)").run(body);
//   db.transaction(() => { ...several statements that succeed or fail together... });
import fs from "node:fs";
import path from "node:path";
import { DatabaseSync, type SQLInputValue } from "node:sqlite";

// Write each table as CREATE TABLE IF NOT EXISTS, seed rows with INSERT OR
// IGNORE, and change a table by editing its CREATE statement (no ALTER TABLE).
export const SCHEMA = `
`;

const KEPT_BACKUPS = 5;

type Row = Record<string, unknown>;

function dataFolder(): string {
  const configured = process.env.ORVANE_DATA_DIR;
  return configured ? path.resolve(configured) : path.join(process.cwd(), ".data");
}

// SQLite refuses a second CREATE of the same table, index, view or trigger:
// the schema runs with every CREATE in its IF NOT EXISTS form, so that it can
// run again on every start.
const PLAIN_CREATE =
  /\bCREATE(\s+(?:TEMP|TEMPORARY)\b)?(\s+(?:UNIQUE|VIRTUAL)\b)?\s+(TABLE|INDEX|VIEW|TRIGGER)\b(?!\s+IF\s+NOT\s+EXISTS\b)/gi;

function ifNotExists(sql: string): string {
  return sql.replace(PLAIN_CREATE, (_match, temporary = "", modifier = "", kind: string) => `CREATE${temporary}${modifier} ${kind} IF NOT EXISTS`);
}

function runSchema(connection: DatabaseSync) {
  connection.exec(ifNotExists(SCHEMA));
}

type Definition = { type: string; name: string; table: string; sql: string };

function definitions(connection: DatabaseSync): Definition[] {
  return connection
    .prepare("SELECT type, name, tbl_name AS tableName, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'")
    .all()
    .map((row: any) => ({ type: String(row.type), name: String(row.name), table: String(row.tableName), sql: String(row.sql) }));
}

function same(a: string, b: string): boolean {
  const plain = (sql: string) =>
    sql
      .replace(/\bIF\s+NOT\s+EXISTS\b/gi, "")
      .replace(/\s+/g, " ")
      .replace(/\s*([(),])\s*/g, "$1")
      .trim()
      .toLowerCase();
  return plain(a) === plain(b);
}

function quoted(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

function columns(connection: DatabaseSync, table: string): string[] {
  return connection
    .prepare(`PRAGMA table_info(${quoted(table)})`)
    .all()
    .map((row: any) => String(row.name));
}

function backupName(): string {
  return `app-${new Date().toISOString().replace(/[:.]/g, "-")}.db`;
}

function backup(connection: DatabaseSync, folder: string) {
  const backups = path.join(folder, "backups");
  fs.mkdirSync(backups, { recursive: true });
  const file = path.join(backups, backupName());
  connection.exec(`VACUUM INTO '${file.replace(/'/g, "''")}'`);
  const old = fs
    .readdirSync(backups)
    .filter((name) => /^app-.*\.db$/.test(name))
    .sort()
    .reverse()
    .slice(KEPT_BACKUPS);
  for (const name of old) fs.rmSync(path.join(backups, name), { force: true });
}

// Brings the file in line with SCHEMA: rebuilds the tables whose definition
// changed (keeping the columns both versions have), drops changed indexes,
// then runs the schema.
function migrate(connection: DatabaseSync, folder: string) {
  const wanted = new DatabaseSync(":memory:");
  let wantedDefinitions: Definition[];
  try {
    runSchema(wanted);
    wantedDefinitions = definitions(wanted);
  } finally {
    wanted.close();
  }
  const present = new Map(definitions(connection).map((d) => [`${d.type}:${d.name}`, d]));
  const changedTables = wantedDefinitions.filter((d) => {
    const now = present.get(`table:${d.name}`);
    return d.type === "table" && now !== undefined && !same(now.sql, d.sql) && !/^\s*CREATE\s+VIRTUAL\b/i.test(d.sql);
  });
  for (const index of wantedDefinitions.filter((d) => d.type === "index")) {
    const now = present.get(`index:${index.name}`);
    if (now && !same(now.sql, index.sql)) connection.exec(`DROP INDEX IF EXISTS ${quoted(index.name)}`);
  }
  if (changedTables.length > 0) {
    backup(connection, folder);
    connection.exec("PRAGMA foreign_keys = OFF");
    connection.exec("PRAGMA legacy_alter_table = ON");
    connection.exec("BEGIN IMMEDIATE");
    let current = "";
    try {
      for (const table of changedTables) {
        current = table.name;
        const aside = `${table.name}__orvane_old`;
        connection.exec(`DROP TABLE IF EXISTS ${quoted(aside)}`);
        connection.exec(`ALTER TABLE ${quoted(table.name)} RENAME TO ${quoted(aside)}`);
        connection.exec(table.sql);
        const kept = columns(connection, table.name).filter((column) => columns(connection, aside).includes(column));
        if (kept.length > 0) {
          const list = kept.map(quoted).join(", ");
          connection.exec(`INSERT INTO ${quoted(table.name)} (${list}) SELECT ${list} FROM ${quoted(aside)}`);
        }
        connection.exec(`DROP TABLE ${quoted(aside)}`);
      }
      current = "";
      const broken = connection.prepare("PRAGMA foreign_key_check").all();
      if (broken.length > 0) {
        const first: any = broken[0];
        throw new Error(`foreign key check failed: a row of ${first.table} points at a missing row of ${first.parent}`);
      }
      connection.exec("COMMIT");
    } catch (error: any) {
      try {
        connection.exec("ROLLBACK");
      } catch {}
      const reason = String(error?.message ?? error);
      const hint = /NOT NULL/i.test(reason) ? " A new NOT NULL column needs a DEFAULT (e.g. `stars INTEGER NOT NULL DEFAULT 0`)." : "";
      throw new Error(
        `db: could not bring ${current ? `table ${current}` : "the tables"} in line with SCHEMA, so nothing was changed: ${reason}.${hint}`,
      );
    } finally {
      connection.exec("PRAGMA legacy_alter_table = OFF");
      connection.exec("PRAGMA foreign_keys = ON");
    }
  }
  runSchema(connection);
}

// One connection for the whole process, kept across reloads of the dev server.
type Shared = { connections: Map<string, DatabaseSync> };
const shared: Shared = ((globalThis as any).__orvaneDatabase ??= { connections: new Map() });

let migrated = false;

function connection(): DatabaseSync {
  const folder = dataFolder();
  const file = path.join(folder, "app.db");
  let open = shared.connections.get(file);
  if (!open) {
    fs.mkdirSync(folder, { recursive: true });
    open = new DatabaseSync(file);
    open.exec("PRAGMA journal_mode = WAL");
    open.exec("PRAGMA busy_timeout = 5000");
    open.exec("PRAGMA foreign_keys = ON");
    shared.connections.set(file, open);
  }
  if (!migrated) {
    migrate(open, folder);
    migrated = true;
  }
  return open;
}

type Parameter = SQLInputValue | undefined | boolean | Date;

function value(parameter: Parameter): SQLInputValue {
  if (parameter === undefined) return null;
  if (typeof parameter === "boolean") return parameter ? 1 : 0;
  if (parameter instanceof Date) return parameter.toISOString();
  return parameter;
}

function values(parameters: unknown[]): SQLInputValue[] | [Record<string, SQLInputValue>] {
  if (parameters.length === 1 && parameters[0] !== null && typeof parameters[0] === "object" && !(parameters[0] instanceof Date) && !ArrayBuffer.isView(parameters[0])) {
    const named: Record<string, SQLInputValue> = {};
    for (const [key, one] of Object.entries(parameters[0] as Record<string, Parameter>)) named[key] = value(one);
    return [named];
  }
  return (parameters as Parameter[]).map(value);
}

function plain<T>(row: unknown): T {
  return { ...(row as object) } as T;
}

export type Statement = {
  all<T = Row>(...parameters: unknown[]): T[];
  get<T = Row>(...parameters: unknown[]): T | undefined;
  run(...parameters: unknown[]): { changes: number; lastInsertRowid: number };
  iterate<T = Row>(...parameters: unknown[]): IterableIterator<T>;
};

function prepare(sql: string): Statement {
  const statement = connection().prepare(sql);
  return {
    all: <T>(...parameters: unknown[]) => statement.all(...(values(parameters) as SQLInputValue[])).map((row) => plain<T>(row)),
    get: <T>(...parameters: unknown[]) => {
      const row = statement.get(...(values(parameters) as SQLInputValue[]));
      return row === undefined ? undefined : plain<T>(row);
    },
    run: (...parameters: unknown[]) => {
      const result = statement.run(...(values(parameters) as SQLInputValue[]));
      return { changes: Number(result.changes), lastInsertRowid: Number(result.lastInsertRowid) };
    },
    iterate: function* <T>(...parameters: unknown[]) {
      for (const row of statement.iterate(...(values(parameters) as SQLInputValue[]))) yield plain<T>(row);
    } as Statement["iterate"],
  };
}

function exec(sql: string): void {
  connection().exec(sql);
}

let depth = 0;

// Runs fn inside a savepoint: all of its statements take effect, or none when
// it throws. Calls inside fn nest. fn must be synchronous.
function transaction<T>(fn: () => T): T {
  if (typeof fn !== "function" || fn.constructor?.name === "AsyncFunction") {
    throw new Error("db.transaction(fn): fn must not be async");
  }
  const open = connection();
  const level = depth;
  const name = `orvane_savepoint_${level}`;
  open.exec(`SAVEPOINT ${name}`);
  depth = level + 1;
  let result: T;
  try {
    result = fn();
    if (result && typeof (result as any).then === "function") {
      throw new Error("db.transaction(fn): fn must not be async");
    }
  } catch (error) {
    depth = level;
    open.exec(`ROLLBACK TO ${name}`);
    open.exec(`RELEASE ${name}`);
    throw error;
  }
  depth = level;
  open.exec(`RELEASE ${name}`);
  return result;
}

export const db = { prepare, exec, transaction };
