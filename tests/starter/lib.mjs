// Helpers of the starter app tests: copies of the prepared app, free ports,
// child processes in their own process groups (always killed), bounded waits.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after } from "node:test";

export const work = process.env.ORVANE_STARTER_WORK;
if (!work) throw new Error("ORVANE_STARTER_WORK is not set: run through tests/starter/run.sh");
export const preparedApp = path.join(work, "app");
export const title = 'Orvane "test" <app>';

const children = new Set();
const folders = new Set();

// Every child's output is kept in WORK/logs for a look after a failure.
function keepLogs() {
  const logs = path.join(work, "logs");
  try {
    fs.mkdirSync(logs, { recursive: true });
    for (const child of children) {
      fs.writeFileSync(path.join(logs, `${path.basename(process.argv[1] ?? "test")}-${child.pid}.log`), `$ ${child.spawnargs.join(" ")}\n${child.output}`);
    }
  } catch {}
}

function cleanUp() {
  const started = Date.now();
  for (const child of children) killGroup(child);
  keepLogs();
  children.clear();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
  folders.clear();
  if (process.env.ORVANE_STARTER_TIMING) console.log(`# clean-up took ${Date.now() - started} ms`);
}
after(cleanUp);
process.on("exit", cleanUp);

export function killGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {}
}

// A copy of the prepared app; its packages are hard links (or copies where
// links are impossible), so the copy is cheap and the original stays clean.
export function copyApp(name) {
  const runs = path.join(work, "runs");
  fs.mkdirSync(runs, { recursive: true });
  const folder = fs.mkdtempSync(path.join(runs, `${name}-`));
  folders.add(folder);
  for (const entry of fs.readdirSync(preparedApp)) {
    if (entry === "node_modules" || entry === ".data" || entry === ".orvane" || entry === "dist") continue;
    fs.cpSync(path.join(preparedApp, entry), path.join(folder, entry), { recursive: true });
  }
  const linked = spawnSync("cp", ["-al", path.join(preparedApp, "node_modules"), path.join(folder, "node_modules")]);
  if (linked.status !== 0) {
    fs.cpSync(path.join(preparedApp, "node_modules"), path.join(folder, "node_modules"), { recursive: true, verbatimSymlinks: true });
  }
  return folder;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment the application gives the app: ORVANE_DATA_DIR removed, so
// that the app keeps its data in its own folder.
export function appEnv(extra = {}) {
  const env = { ...process.env, NO_COLOR: "1", BROWSER: "none" };
  delete env.ORVANE_DATA_DIR;
  Object.assign(env, extra);
  for (const [key, value] of Object.entries(extra)) if (value === undefined) delete env[key];
  return env;
}

// Starts a command line in the folder, in a process group of its own; its
// output is collected in `child.output`.
export function start(folder, command, args, env) {
  const child = spawn(command, args, { cwd: folder, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  children.add(child);
  child.output = "";
  child.stdout.on("data", (chunk) => (child.output += chunk));
  child.stderr.on("data", (chunk) => (child.output += chunk));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

export async function waitFor(what, test, limitMs = 90_000, stepMs = 200) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await test();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
  const label = typeof what === "function" ? what() : what;
  throw new Error(`timed out waiting for ${label}${last ? `: ${last.message}` : ""}`);
}

// One HTTP request on a connection of its own (no kept-alive connection that
// the server may be closing at that very moment); the body as text.
export function get(url, init = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: init.method ?? "GET", headers: init.headers ?? {}, agent: false }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => {
        const headers = { get: (name) => response.headers[name.toLowerCase()] ?? null };
        resolve({ status: response.statusCode, headers, text });
      });
      response.on("error", reject);
    });
    request.setTimeout(30_000, () => request.destroy(new Error(`no answer from ${url} within 30 s`)));
    request.on("error", reject);
    request.end(init.body);
  });
}

// `npm run dev` with PORT, as the application starts it; resolves once the
// page answers.
export async function startDev(folder, port, extraEnv = {}) {
  const child = start(folder, "npm", ["run", "dev"], appEnv({ PORT: String(port), ...extraEnv }));
  const url = `http://127.0.0.1:${port}/app/`;
  await waitFor(() => `the dev server at ${url}\n${child.output}`, async () => {
    if (child.exitCode !== null) throw new Error(`the dev server exited:\n${child.output}`);
    return (await get(url)).status === 200;
  });
  return { child, url };
}

export function run(folder, command, args, env, limitMs = 300_000) {
  const result = spawnSync(command, args, { cwd: folder, env, encoding: "utf8", timeout: limitMs, killSignal: "SIGKILL" });
  return { status: result.status, output: `${result.stdout ?? ""}${result.stderr ?? ""}${result.error ? String(result.error) : ""}` };
}

// Builds the app once per copy (npm run build).
export function build(folder, extraEnv = {}) {
  const result = run(folder, "npm", ["run", "build"], appEnv(extraEnv));
  if (result.status !== 0) throw new Error(`npm run build failed:\n${result.output}`);
  return result;
}

export async function startBuilt(folder, port, extraEnv = {}) {
  const child = start(folder, "node", ["dist/server.js"], appEnv({ PORT: String(port), ...extraEnv }));
  await waitFor(`the built server on port ${port}`, async () => {
    if (child.exitCode !== null) throw new Error(`the server exited:\n${child.output}`);
    return (await get(`http://127.0.0.1:${port}/app/`)).status === 200;
  });
  return { child, url: `http://127.0.0.1:${port}/app/` };
}
