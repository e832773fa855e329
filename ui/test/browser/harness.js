// Browser test harness: serves the built page on loopback, opens it in
// Debian's chromium (headless, fresh profile) with a stand-in bridge that
// answers commands from a script, records every call and emits events, and
// a fake clock for the page's timers.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.ORVANE_UI_DIST || path.join(here, '..', '..', 'dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf',
};

export const RUNTIME = {
  manifest: { id: 'rt', target: 'linux-x64', python: '3.11.2', uv: '0.5.0', node: '22.12.0' },
  os: 'linux', shell: 'zsh', root: '/rt', workspace: '/ws', data_dir: '/data', unpack_seconds: 0,
};

export function workspaceInfo(key, extra = {}) {
  return {
    key, projectId: 'p1', dir: `/ws/p1/${key}`, projectName: '웹 앱', activityName: `활동 ${key}`,
    runtime: RUNTIME, ...extra,
  };
}

export function opened(activityId, view = 'workspace') {
  return { id: 'p1', name: '웹 앱', server: 'http://127.0.0.1:1', activity: { id: activityId, name: '' }, view };
}

// Pages the preview frames load in tests: /__fixtures/<name> from fixtures/.
const FIXTURES = path.join(here, 'fixtures');
const FIXTURE_PREFIX = '/__fixtures/';

function serve(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const rel = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
    const fixture = rel.startsWith(FIXTURE_PREFIX);
    const top = fixture ? FIXTURES : root;
    const file = path.join(top, path.normalize(fixture ? rel.slice(FIXTURE_PREFIX.length - 1) : rel));
    if (!file.startsWith(top) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its own script: the stand-in for what the shell
// injects (same members and shapes as the shell's page script). `script` maps a command to {value}, {error} or {hold: true}
// (answered later from the test with `answer`); an entry with `withArgs`
// answers its object value with the call's arguments merged in.
function stubBridge(script) {
  const stub = {
    script,
    calls: [],
    held: [],
    listeners: {},
    drops: [],
    nextId: 1,
  };
  const answerWith = (entry) => ('error' in entry ? Promise.reject(new Error(entry.error)) : Promise.resolve(entry.value ?? null));
  stub.answer = (name, entry) => {
    const i = stub.held.findIndex((h) => h.name === name);
    if (i < 0) throw new Error(`no held call of ${name}`);
    const [h] = stub.held.splice(i, 1);
    if ('error' in entry) h.reject(new Error(entry.error));
    else h.resolve(entry.value ?? null);
  };
  stub.emit = (event, payload) => {
    for (const fn of [...(stub.listeners[event] || [])]) fn({ event, payload });
  };
  stub.drop = (e) => { for (const fn of [...stub.drops]) fn(e); };
  window.__stub = stub;
  // The deploy card hands its capture hook out here, for the preview's picture tests.
  window.__orvaneDeployStandIn = {};
  const invoke = (name, args) => {
    stub.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    let entry = stub.script[name] ?? { value: null };
    if (Array.isArray(entry)) entry = entry.length > 1 ? entry.shift() : entry[0];
    if (entry.hold) return new Promise((resolve, reject) => stub.held.push({ name, resolve, reject }));
    if (entry.withArgs) return Promise.resolve({ ...entry.value, ...args });
    return answerWith(entry);
  };
  Object.defineProperty(window, '__ORVANE_SHELL__', {
    value: Object.freeze({
      invoke,
      async listen(event, handler) {
        (stub.listeners[event] ||= []).push(handler);
        return () => { stub.listeners[event] = stub.listeners[event].filter((h) => h !== handler); };
      },
      async onDragDrop(handler) {
        stub.drops.push(handler);
        return () => { stub.drops = stub.drops.filter((h) => h !== handler); };
      },
      version: () => invoke('plugin:app|version', {}),
    }),
    writable: false,
    configurable: false,
  });
}

/** A team state without a team, as the backend reports it for an activity outside any team. */
export const SOLO = {
  mode: 'solo', role: null, holder: null, me: null, team: null, orders: [], runningOrderId: null,
  agentRequestId: null, sync: { status: 'idle', head: null, message: null, at: null, backupAt: null },
  error: null, takeoverPending: null, ai: null,
};

export const ME = { userId: 'u1', name: '나' };
export const TEAM = { id: 't1', name: '1조' };

/** A team state of activity a1 in which this device leads, with `extra` over it. */
export function teamState(extra = {}) {
  return {
    ...SOLO, activityId: 'a1', mode: 'team', role: 'leader', me: ME, team: TEAM, holder: ME, ...extra,
  };
}

/** A queued build order of the student `ME`, with `extra` over it. */
export function teamOrder(id, extra = {}) {
  return {
    id, authorId: 'u1', authorName: '나', text: `요청 ${id}`, mode: 'build', status: 'queued', result: null,
    commitSha: null, steps: [], revertOf: null, cancelRequested: false,
    createdAt: '2026-01-02T09:05:00Z', startedAt: null, finishedAt: null, ...extra,
  };
}

export const DEFAULT_SCRIPT = {
  'plugin:app|version': { value: '0.2.15' },
  current_project: { value: null },
  link_rejection: { value: null },
  runtime_prepare: { value: RUNTIME },
  workspace_open: { value: workspaceInfo('a1') },
  agent_history: { value: [] },
  team_start: { value: null },
  // Without a team the chat is the student's own.
  team_state: { value: SOLO, withArgs: true },
  dev_ensure: { value: { status: 'running', url: 'http://127.0.0.1:5173/', message: null, log: [] } },
  preview_target: { value: { url: null, dev: null, managed: null } },
};

// Pauses the page's clock a moment ahead of its time. On a loaded machine
// that moment may pass before the pause arrives; then it is tried again
// further ahead (a few times at most).
async function pauseSoon(page) {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000 * attempt);
      return;
    } catch (e) {
      if (attempt >= 5 || !String(e).includes('past')) throw e;
    }
  }
}

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Starts the server and a browser for one test file; `open(script)` gives a
 * fresh page with the stand-in bridge and an installed fake clock.
 */
export async function startBrowser() {
  if (!fs.existsSync(path.join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}`);
  const server = await serve(fs.realpathSync(DIST));
  const base = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1100, height: 720 },
  });
  const pages = [];
  return {
    /** The address the page and the fixtures are served under, ending in "/". */
    base,
    async open(overrides = {}, { install = true } = {}) {
      const page = await context.newPage();
      pages.push(page);
      page.on('pageerror', (e) => { page.errors = [...(page.errors || []), String(e)]; });
      if (install) await page.clock.install();
      await page.addInitScript(stubBridge, { ...DEFAULT_SCRIPT, ...overrides });
      await page.goto(base);
      // The page starts two frames after its first paint, and the installed
      // clock gives frames only as it moves: it is moved on until the start
      // has called the bridge. Time stands still from then: timers fire only
      // when a test runs the clock.
      if (install) {
        await untilStarted(page);
        await pauseSoon(page);
      }
      return page;
    },
    async close() {
      for (const p of pages) await p.close().catch(() => {});
      await context.close();
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Polls `fn(arg)` in the page until it is truthy (real time, up to 15 s);
 * `between` runs between polls (by default a real 20 ms pause).
 */
export async function until(page, fn, arg, what = 'condition', between = () => new Promise((r) => setTimeout(r, 20))) {
  const deadline = Date.now() + 15000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await between();
  }
}

/** Moves the page's clock on until the page's start has called the bridge. */
function untilStarted(page) {
  return until(page, () => window.__stub.calls.length > 0, null, 'the page\'s start', () => page.clock.runFor(20));
}

/** Loads the page again; its clock moves on until it has started. */
export async function reload(page) {
  await page.reload();
  await untilStarted(page);
}

/** The names of the commands the page has called, in order. */
export function callNames(page) {
  return page.evaluate(() => window.__stub.calls.map((c) => c.name));
}

export function calls(page, name) {
  return page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n), name);
}

/**
 * A paste of `text` into the element of `selector` (focused first), as the
 * window hands one: answers whether the page prevented the window's own.
 */
export function pasteInto(page, selector, text) {
  return page.evaluate(([sel, data]) => {
    const field = document.querySelector(sel);
    field.focus();
    const transfer = new DataTransfer();
    transfer.setData('text/plain', data);
    const event = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    return event.defaultPrevented;
  }, [selector, text]);
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
}

export function answer(page, name, entry) {
  return page.evaluate(([n, e]) => window.__stub.answer(n, e), [name, entry]);
}

/** Script for a command changed after load. */
export function script(page, name, entry) {
  return page.evaluate(([n, e]) => { window.__stub.script[n] = e; }, [name, entry]);
}

/** What the notice shows: text, kind, tooltip, error style, visibility. */
export function noticeOf(page) {
  return page.evaluate(() => {
    const s = document.getElementById('status');
    return {
      text: s.textContent, kind: s.dataset.kind ?? null, title: s.title,
      error: getComputedStyle(s).color === 'rgb(220, 38, 38)', hidden: s.hidden,
    };
  });
}

// Screenshots of the page go where the window tests put theirs.
const SHOTS = process.env.ORVANE_TEST_OUTPUT || path.join(here, '..', '..', '..', 'test-output');

/** Saves a screenshot of the page as test-output/page-<name>.png, to be looked at. */
export async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `page-${name}.png`) });
}

/** Waits until the start-up has asked for the runtime (the last start-up call). */
export function started(page) {
  return until(page, () => window.__stub.calls.some((c) => c.name === 'runtime_prepare'), null, 'start-up');
}

/** Announces the activity `key` as opened and waits until its open sequence has ended. */
export async function openKey(page, key) {
  const opens = () => page.evaluate((k) => window.__stub.calls
    .filter((c) => c.name === 'log_ui_event' && c.args.message.startsWith(`workspace-open ${k} `)).length, key);
  const before = await opens();
  await emit(page, 'project-opened', opened(key));
  const deadline = Date.now() + 15000;
  while ((await opens()) <= before) {
    if (Date.now() > deadline) throw new Error(`timed out opening ${key}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A fresh page with the stand-in bridge and the activity `key` opened. */
export async function openActivity(browser, overrides = {}, key = 'a1') {
  const page = await browser.open(overrides);
  await started(page);
  await openKey(page, key);
  return page;
}

/** How many times the page has called a command. */
export function count(page, name) {
  return page.evaluate((n) => window.__stub.calls.filter((c) => c.name === n).length, name);
}

/** Waits until the page has called a command at least `n` times. */
export function waitCount(page, name, n) {
  return until(page, ([c, k]) => window.__stub.calls.filter((x) => x.name === c).length >= k, [name, n], `${n} × ${name}`);
}
