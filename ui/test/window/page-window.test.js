// The page in the real program: run under Xvfb and a private D-Bus session
// (see cmake/60-ui-tests.cmake), driven by Debian's WebKitWebDriver with the
// program in automation mode. Checks that the embedded page loads with its
// script, style sheet, fonts and icons, and saves screenshots of the home and
// workspace views in the test output folder.
//
//   node --test ui/test/window/page-window.test.js   (ORVANE_PROGRAM, ORVANE_TEST_OUTPUT)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const PROGRAM = process.env.ORVANE_PROGRAM;
const OUTPUT = process.env.ORVANE_TEST_OUTPUT || path.join(os.tmpdir(), 'orvane-test-output');
// Shared by every window test run: the software renderer's compiled shaders
// are kept there, and compiling them again costs each start.
const SHARED_CACHE = path.join(os.tmpdir(), 'orvane-window-tests-cache');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function until(what, fn, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A class site that answers every page with a small document.
function classSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>class</title><h1>class site</h1>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

class Session {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.id = null;
  }

  async call(method, route, body) {
    const url = this.base + (this.id && !route.startsWith('/session') ? `/session/${this.id}` : '') + route;
    const res = await fetch(url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(reply.value ?? reply)}`);
    return reply.value;
  }

  script(source, asynchronous = false) {
    return this.call('POST', asynchronous ? '/execute/async' : '/execute/sync', { script: source, args: [] });
  }

  async click(selector) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: selector });
    await this.call('POST', `/element/${Object.values(found)[0]}/click`, {});
  }

  async screenshot(name) {
    // Let the last changes reach the screen first.
    await this.script(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`, true);
    fs.mkdirSync(OUTPUT, { recursive: true });
    const file = path.join(OUTPUT, name);
    fs.writeFileSync(file, Buffer.from(await this.call('GET', '/screenshot'), 'base64'));
    return file;
  }
}

const box = { root: null, driver: null, site: null, session: null };

before(async () => {
  assert.ok(PROGRAM && fs.existsSync(PROGRAM), `ORVANE_PROGRAM must name the built program (${PROGRAM})`);
  box.root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-page-window-'));
  for (const d of ['home', 'data', 'workspace', 'xdg-data', 'xdg-config']) fs.mkdirSync(path.join(box.root, d));
  fs.mkdirSync(SHARED_CACHE, { recursive: true });
  box.site = await classSite();
  const env = {
    ...process.env,
    HOME: path.join(box.root, 'home'),
    ORVANE_DATA_DIR: path.join(box.root, 'data'),
    ORVANE_WORKSPACE: path.join(box.root, 'workspace'),
    ORVANE_SERVER: `http://127.0.0.1:${box.site.address().port}`,
    XDG_DATA_HOME: path.join(box.root, 'xdg-data'),
    XDG_CONFIG_HOME: path.join(box.root, 'xdg-config'),
    XDG_CACHE_HOME: SHARED_CACHE,
    ORVANE_AUTOMATION: '1',
    NO_AT_BRIDGE: '1',
  };
  delete env.ORVANE_UPDATE_ENDPOINT;
  const port = await freePort();
  const log = fs.openSync(path.join(box.root, 'driver.log'), 'w');
  box.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', log, log] });
  box.session = new Session(port);
  await until('the driver', async () => (await fetch(`${box.session.base}/status`)).ok);
  const created = await box.session.call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: path.resolve(PROGRAM), args: [] } } },
  });
  box.session.id = created.sessionId;
});

after(async () => {
  if (box.session && box.session.id) await box.session.call('DELETE', '').catch(() => {});
  if (box.driver) {
    box.driver.kill('SIGTERM');
    await new Promise((r) => (box.driver.exitCode !== null ? r() : box.driver.once('exit', r)));
  }
  if (box.site) box.site.close();
  if (box.root) {
    const log = path.join(box.root, 'driver.log');
    if (fs.existsSync(log)) {
      fs.mkdirSync(OUTPUT, { recursive: true });
      fs.copyFileSync(log, path.join(OUTPUT, 'page-window-driver.log'));
    }
    fs.rmSync(box.root, { recursive: true, force: true });
  }
});

test('the embedded page loads with its script, style sheet, fonts and icons', async () => {
  const s = box.session;
  await until('the page script', () => s.script(
    "return document.getElementById('version').textContent.startsWith('Orvane desktop v')"));
  const facts = await s.script(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const d2 = await document.fonts.load('13px D2Coding');
      const math = await document.fonts.load('16px KaTeX_Main');
      const sheet = document.querySelector('link[rel=stylesheet]');
      const script = document.querySelector('script[type=module]');
      return {
        protocol: location.protocol,
        version: document.getElementById('version').textContent,
        script: script && new URL(script.src).pathname,
        sheet: sheet && new URL(sheet.href).pathname,
        sheetApplied: getComputedStyle(document.querySelector('header.bar')).display,
        bar: document.querySelector('header.bar').getBoundingClientRect().height,
        icons: document.querySelectorAll('svg.icon').length,
        logo: document.querySelector('.bar-logo').naturalWidth,
        d2: d2.length,
        math: math.length,
      };
    })().then(done, (e) => done({ error: String(e) }));`, true);
  assert.ok(!facts.error, facts.error);
  assert.ok(!facts.protocol.startsWith('http'), `served over ${facts.protocol}`);
  assert.match(facts.version, /^Orvane desktop v\d+\.\d+\.\d+$/);
  assert.match(facts.script, /^\/assets\/index-[\w-]+\.js$/);
  assert.match(facts.sheet, /^\/assets\/index-[\w-]+\.css$/);
  assert.equal(facts.sheetApplied, 'flex');
  assert.equal(facts.bar, 44);
  assert.ok(facts.icons > 10, `${facts.icons} icons`);
  assert.equal(facts.logo, 192);
  assert.equal(facts.d2, 1, 'D2Coding loaded');
  assert.equal(facts.math, 1, 'KaTeX_Main loaded');
  await s.screenshot('page-window-home.png');
});

test('the workspace tab shows the workspace view', async () => {
  const s = box.session;
  await s.click('.tab[data-view="workspace"]');
  await until('the workspace view', () => s.script(
    "return !document.getElementById('workspace-view').hidden && document.getElementById('home-view').hidden"));
  const title = await s.script("return document.getElementById('workspace-empty-title').textContent");
  assert.equal(title, '열린 작업 공간이 없어요');
  const file = await s.screenshot('page-window-workspace.png');
  assert.ok(fs.statSync(file).size > 0);
});

test('submitting the page forms in the window leaves the page where it is', async () => {
  const s = box.session;
  await s.script(`window.__stillHere = true;
    document.getElementById('chat-input').value = '안녕하세요';
    document.getElementById('chat-form').requestSubmit();
    document.getElementById('preview-url').value = 'localhost:3000';
    document.getElementById('preview-form').requestSubmit();
    return true;`);
  // A navigation queued by the submits goes out before this request for the
  // page's own file; once that is answered, a navigation would have been seen.
  const same = await s.script(`const done = arguments[arguments.length - 1];
    fetch('/index.html')
      .then(() => done({ here: window.__stillHere === true, text: document.getElementById('chat-input').value }))
      .catch((e) => done({ error: String(e) }));`, true);
  assert.deepEqual(same, { here: true, text: '안녕하세요' });
});
