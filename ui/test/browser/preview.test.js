// The preview card: what each controller chooses to show, the empty states,
// the address bar and its controls, the agent's page moves and pictures.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  calls, count, emit, openActivity, opened, script, startBrowser, until, waitCount, workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const DIR = '/ws/p1/a1';
const STATIC = 'http://127.0.0.1:39999/';
const managed = (status, extra = {}) => ({ status, url: null, message: null, log: [], ...extra });
const target = (extra = {}) => ({ value: { url: null, root: null, dev: null, managed: null, ...extra } });

const logged = (page, message) => until(
  page, (m) => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message === m), message, message,
);

// The card is busy while the shown preview checks (probes included).
function waitIdle(page) {
  return until(page, () => document.querySelector('.preview-body').getAttribute('aria-busy') === 'false', null, 'check done');
}

/** Asks every controller of the folder to check, as a "dev-state" event does. */
async function devState(page, dir = DIR) {
  const before = await count(page, 'preview_target');
  await emit(page, 'dev-state', dir);
  await waitCount(page, 'preview_target', before + 1);
  await waitIdle(page);
}

function card(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const frame = document.querySelector('#preview-frames iframe');
    return {
      src: frame.getAttribute('src'),
      frameHidden: frame.hidden,
      url: $('preview-url').value,
      empty: $('preview-empty').hidden ? null : $('preview-empty-title').textContent,
      body: $('preview-empty-body').innerHTML,
      log: $('preview-log').hidden ? null : $('preview-log').textContent,
      run: $('preview-run').hidden ? null : $('preview-run-label').textContent,
      runMono: $('preview-run-label').classList.contains('mono'),
      pill: $('preview-dev').hidden ? null : [$('preview-dev-text').textContent, $('preview-dev').className],
      reloadDisabled: $('preview-reload').disabled,
      openDisabled: $('preview-open').disabled,
    };
  });
}

async function submitAddress(page, text) {
  await page.fill('#preview-url', text);
  await page.press('#preview-url', 'Enter');
  await waitIdle(page);
}

test('a running managed server is shown; installing gives way to the empty state with its log', async () => {
  const log = Array.from({ length: 12 }, (_, i) => `npm line ${i}`);
  const page = await openActivity(browser, { preview_target: target({ url: STATIC, managed: managed('installing', { log }) }) });
  let c = await card(page);
  assert.equal(c.empty, '앱에 필요한 패키지를 설치하는 중이에요');
  assert.equal(c.log, log.slice(-8).join('\n'));
  assert.equal(c.frameHidden, true);
  assert.deepEqual(c.pill, ['Installing…', 'preview-dev dev-pill busy']);
  assert.equal(c.run, null);

  const url = `${browser.base}__fixtures/app.html`;
  await script(page, 'preview_target', target({ url: STATIC, managed: managed('running', { url }) }));
  await devState(page);
  await logged(page, `preview-load ${url}`);
  c = await card(page);
  assert.equal(c.src, url);
  assert.equal(c.empty, null);
  assert.equal(c.frameHidden, false);
  assert.deepEqual(c.pill, ['Running', 'preview-dev dev-pill ok']);
  await logged(page, `preview-page ${url}`);
  assert.equal((await card(page)).url, url);
  assert.deepEqual(page.errors ?? [], []);
});

test('a stopped server offers Restart; Restart and the pill call dev_restart', async () => {
  const page = await openActivity(browser, { preview_target: target({ managed: managed('failed', { message: 'port <5173> in use' }) }) });
  const c = await card(page);
  assert.equal(c.empty, '앱이 멈췄어요');
  assert.equal(c.body, 'port &lt;5173&gt; in use — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.');
  assert.equal(c.run, 'Restart');
  assert.equal(c.runMono, false);
  const checks = await count(page, 'preview_target');
  await page.click('#preview-run');
  await waitCount(page, 'dev_restart', 1);
  await waitCount(page, 'preview_target', checks + 1);
  await page.click('#preview-dev');
  await waitCount(page, 'dev_restart', 2);
  assert.deepEqual((await calls(page, 'dev_restart')).map((x) => x.args), [{ dir: DIR }, { dir: DIR }]);
});

test('without a managed server: a live seen address, else the static server, else the run button', async () => {
  const dev = { dir: '', command: `cd '${DIR}' && npm install && npm run dev` };
  const page = await openActivity(browser, { preview_target: target({ dev }), preview_probe: { value: false } });
  let c = await card(page);
  assert.equal(c.empty, '개발 서버를 켜면 여기에 보여요');
  assert.equal(c.body, '이 폴더는 npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.');
  assert.equal(c.run, 'npm install && npm run dev');
  assert.equal(c.runMono, true);

  // Addresses in the agent's tool output are seen; a dead one is passed over.
  await page.fill('#chat-input', '서버 켜 줘');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  await emit(page, 'agent', { id: 1, kind: 'tool-result', callId: 'x', ok: true, output: 'GET http://localhost:3000/api/items\nLocal: http://0.0.0.0:4173/.' });
  await waitCount(page, 'preview_probe', 1);
  await waitIdle(page);
  assert.deepEqual((await calls(page, 'preview_probe')).map((x) => x.args), [{ url: 'http://127.0.0.1:4173/' }]);
  assert.equal((await card(page)).empty, '개발 서버를 켜면 여기에 보여요');

  await script(page, 'preview_target', target({ url: STATIC }));
  await devState(page);
  assert.equal((await card(page)).src, STATIC);

  await script(page, 'preview_probe', { value: true });
  await devState(page);
  c = await card(page);
  assert.equal(c.src, 'http://127.0.0.1:4173/');
  assert.equal(c.empty, null);
  assert.equal(c.pill, null);
});

test('with a managed server the seen addresses are not probed', async () => {
  const page = await openActivity(browser, { preview_target: target({ managed: managed('starting') }) });
  await page.fill('#chat-input', '켜 줘');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  const checks = await count(page, 'preview_target');
  await emit(page, 'agent', { id: 1, kind: 'tool-result', callId: 'x', ok: true, output: 'http://localhost:5000/' });
  await waitCount(page, 'preview_target', checks + 1);
  await waitIdle(page);
  assert.equal(await count(page, 'preview_probe'), 0);
  assert.equal((await card(page)).empty, '앱을 켜는 중이에요');
});

test('the address bar: "http://" added, empty and static addresses return to the automatic choice', async () => {
  const page = await openActivity(browser, { preview_target: target({ url: STATIC }) });
  assert.equal((await card(page)).src, STATIC);
  const url = page.url();
  await submitAddress(page, 'localhost:3000');
  await logged(page, 'preview-load http://localhost:3000');
  let c = await card(page);
  assert.equal(c.src, 'http://localhost:3000');
  assert.equal(page.url(), url, 'the page itself never navigates');

  const loads = async () => (await calls(page, 'log_ui_event')).filter((x) => x.args.message.startsWith('preview-load')).length;
  const before = await loads();
  const checks = await count(page, 'preview_target');
  await submitAddress(page, 'http://localhost:3000');
  await waitCount(page, 'preview_target', checks + 1);
  assert.equal(await loads(), before, 'the shown address reloads without a new choice');

  await submitAddress(page, '');
  await logged(page, `preview-load ${STATIC}`);
  assert.equal((await card(page)).src, STATIC);
  await submitAddress(page, 'file:///tmp/index.html');
  c = await card(page);
  assert.equal(c.src, 'file:///tmp/index.html');
  assert.equal(c.openDisabled, true);
  assert.equal(c.reloadDisabled, false);
  await submitAddress(page, STATIC);
  assert.equal((await card(page)).src, STATIC);
  assert.equal((await card(page)).openDisabled, false);
  await page.click('#preview-open');
  await waitCount(page, 'open_link', 1);
  assert.deepEqual((await calls(page, 'open_link')).map((x) => x.args), [{ url: STATIC }]);
});

test('a typed javascript: address is refused and the field shows the address again', async () => {
  const page = await openActivity(browser, { preview_target: target({ url: STATIC }) });
  const checks = await count(page, 'preview_target');
  await submitAddress(page, 'JavaScript://x%0Awindow.parent.__pwned=1');
  const c = await card(page);
  assert.equal(c.src, STATIC);
  assert.equal(c.url, STATIC);
  assert.equal(await count(page, 'preview_target'), checks, 'no check for a refused address');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'preview-url');

  await page.fill('#preview-url', 'something else');
  await page.press('#preview-url', 'Escape');
  assert.equal((await card(page)).url, STATIC);
});

test('"preview-go" moves the page only while the server runs, and checks keep it', async () => {
  const page = await openActivity(browser, { preview_target: target({ managed: managed('starting') }) });
  await page.fill('#chat-input', '보여 줘');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  await emit(page, 'agent', { id: 1, kind: 'preview-go', path: '/items/1' });
  await waitIdle(page);
  assert.equal((await calls(page, 'log_ui_event')).some((x) => x.args.message.includes('/items/1')), false);

  const base = `${browser.base}__fixtures/app/`;
  await script(page, 'preview_target', target({ managed: managed('running', { url: base }) }));
  await devState(page);
  assert.equal((await card(page)).src, base);
  await emit(page, 'agent', { id: 1, kind: 'preview-go', path: '/items/1' });
  await logged(page, `preview-load ${base}items/1`);
  assert.equal((await card(page)).src, `${base}items/1`);
  await devState(page);
  await page.clock.runFor(2100);
  await waitIdle(page);
  const c = await card(page);
  assert.equal(c.src, `${base}items/1`);
  assert.equal(c.url, `${base}items/1`);
});

test('pictures: answered by the page, not by a silent page, none without a managed server', async () => {
  const app = `${browser.base}__fixtures/app.html`;
  const page = await openActivity(browser, { preview_target: target({ managed: managed('running', { url: app }) }) });
  await logged(page, `preview-page ${app}`);
  await page.fill('#chat-input', '찍어 줘');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  await emit(page, 'agent', { id: 1, kind: 'capture', token: 'one' });
  await waitCount(page, 'agent_capture_done', 1);
  assert.deepEqual((await calls(page, 'agent_capture_done'))[0].args, { token: 'one', image: 'data:image/png;base64,iVBORw0KGgo=', error: null });

  const silent = `${browser.base}__fixtures/silent.html`;
  await script(page, 'preview_target', target({ managed: managed('running', { url: silent }) }));
  await devState(page);
  await until(page, (u) => {
    try {
      return document.querySelector('#preview-frames iframe').contentWindow.location.href === u
        && document.querySelector('#preview-frames iframe').contentDocument.readyState === 'complete';
    } catch {
      return false;
    }
  }, silent, 'silent page loaded');
  await emit(page, 'agent', { id: 1, kind: 'capture', token: 'two' });
  await page.clock.runFor(7900);
  assert.equal(await count(page, 'agent_capture_done'), 1, 'still waiting before 8 s');
  await page.clock.runFor(200);
  await waitCount(page, 'agent_capture_done', 2);
  assert.deepEqual((await calls(page, 'agent_capture_done'))[1].args, { token: 'two', image: null, error: '미리보기에 앱이 보이지 않아 사진을 찍지 못했어요' });
  await logged(page, `preview-capture failed: no answer in 8 s (${silent})`);

  await script(page, 'preview_target', target({ url: STATIC }));
  await devState(page);
  await emit(page, 'agent', { id: 1, kind: 'capture' });
  await waitCount(page, 'agent_capture_done', 3);
  assert.deepEqual((await calls(page, 'agent_capture_done'))[2].args, { token: '', image: null, error: '미리보기에 앱이 보이지 않아 사진을 찍지 못했어요' });
});

test('"dev-state" checks every controller of that folder, shown or not', async () => {
  const page = await openActivity(browser, { workspace_open: [{ value: workspaceInfo('a1') }, { value: workspaceInfo('a2') }] });
  await emit(page, 'project-opened', opened('a2'));
  await until(page, () => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message.startsWith('workspace-open a2')), null, 'a2');
  await waitIdle(page);
  const before = (await calls(page, 'preview_target')).length;
  await emit(page, 'dev-state', DIR);
  await waitCount(page, 'preview_target', before + 1);
  await waitIdle(page);
  const dirs = (await calls(page, 'preview_target')).slice(before).map((x) => x.args.dir);
  assert.deepEqual(dirs, [DIR]);
  await emit(page, 'dev-state', '/elsewhere');
  await waitIdle(page);
  assert.equal((await calls(page, 'preview_target')).length, before + 1);
});

/** Starts the deploy card's capture hook for `dir`; its answer lands in `window.__deployShot`. */
function deployCapture(page, dir) {
  return page.evaluate((d) => {
    window.__deployShot = undefined;
    window.__orvaneDeployStandIn.capture(d).then((image) => { window.__deployShot = { image }; });
  }, dir);
}

const deployShot = (page) => page.evaluate(() => window.__deployShot);
const loadsOf = async (page, url) => (await calls(page, 'log_ui_event')).filter((x) => x.args.message === `preview-load ${url}`).length;

test('the deploy card\'s picture: the server\'s address loaded first, its load and 1.5 s awaited', async () => {
  const app = `${browser.base}__fixtures/app.html`;
  const silent = `${browser.base}__fixtures/silent.html`;
  const page = await openActivity(browser, { preview_target: target({ managed: managed('running', { url: app }) }) });
  await logged(page, `preview-page ${app}`);

  // Already on the server's address: asked at once, nothing loaded again.
  const loads = await loadsOf(page, app);
  await deployCapture(page, DIR);
  await until(page, () => window.__deployShot !== undefined, null, 'picture of the shown app');
  assert.deepEqual(await deployShot(page), { image: 'data:image/png;base64,iVBORw0KGgo=' });
  assert.equal(await loadsOf(page, app), loads);

  // The agent has moved the frame to another page of the server.
  await page.fill('#chat-input', '다른 페이지');
  await page.press('#chat-input', 'Enter');
  await waitCount(page, 'agent_send', 1);
  await emit(page, 'agent', { id: 1, kind: 'preview-go', path: '/silent.html' });
  await until(page, (u) => {
    try {
      const frame = document.querySelector('#preview-frames iframe');
      return frame.contentWindow.location.href === u && frame.contentDocument.readyState === 'complete';
    } catch {
      return false;
    }
  }, silent, 'the other page loaded');

  await page.evaluate(() => {
    window.__frameLoaded = false;
    const frame = document.querySelector('#preview-frames iframe');
    frame.addEventListener('load', () => { window.__frameLoaded = true; }, { once: true });
  });
  await deployCapture(page, DIR);
  await logged(page, `preview-load ${app}`);
  assert.equal(await loadsOf(page, app), loads + 1);
  assert.equal((await card(page)).src, app);
  await until(page, () => window.__frameLoaded, null, 'the frame\'s load event');
  await page.clock.runFor(1400);
  assert.equal(await deployShot(page), undefined, 'not asked before 1.5 s after the load');
  await page.clock.runFor(200);
  await until(page, () => window.__deployShot !== undefined, null, 'picture after the load');
  assert.deepEqual(await deployShot(page), { image: 'data:image/png;base64,iVBORw0KGgo=' });

  // No activity of that folder: null at once.
  await deployCapture(page, '/ws/p1/elsewhere');
  await until(page, () => window.__deployShot !== undefined, null, 'answer for another folder');
  assert.deepEqual(await deployShot(page), { image: null });
  assert.deepEqual(page.errors ?? [], []);
});

test('the deploy card\'s picture without a running server is null at once, with nothing logged', async () => {
  const page = await openActivity(browser, { preview_target: target({ url: STATIC, managed: managed('starting') }) });
  const logs = await count(page, 'log_ui_event');
  await deployCapture(page, DIR);
  await until(page, () => window.__deployShot !== undefined, null, 'answer without a server');
  assert.deepEqual(await deployShot(page), { image: null });
  assert.equal(await count(page, 'log_ui_event'), logs);
});
