// The top bar: start-up calls, notices and their timers, tabs, update button.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  RUNTIME, answer, callNames, calls, emit, noticeOf, started, startBrowser, until,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

test('start-up asks in order and shows the version and runtime tooltip', async () => {
  const page = await browser.open({ runtime_prepare: { value: { ...RUNTIME, unpack_seconds: 4.26 } } });
  await started(page);
  const names = await callNames(page);
  const startup = names.filter((n) => ['current_project', 'link_rejection', 'plugin:app|version', 'runtime_prepare'].includes(n));
  assert.deepEqual(startup, ['current_project', 'link_rejection', 'plugin:app|version', 'runtime_prepare']);
  await until(page, () => document.getElementById('version').title.startsWith('Python'), null, 'tooltip');
  const version = await page.evaluate(() => {
    const v = document.getElementById('version');
    return { text: v.textContent, title: v.title };
  });
  assert.equal(version.text, 'Orvane desktop v0.2.15');
  assert.equal(version.title, 'Python 3.11.2 · Node 22.12.0 · uv 0.5.0 · 첫 실행 준비 4.3초');
  const n = await noticeOf(page);
  assert.equal(n.hidden, true);
  assert.equal(n.kind, null);
  assert.deepEqual(page.errors ?? [], []);
});

test('the top bar is exactly 44 pixels and every data-icon holds its icon first', async () => {
  const page = await browser.open();
  await started(page);
  const facts = await page.evaluate(() => {
    const bar = document.querySelector('header.bar');
    const icons = [...document.querySelectorAll('[data-icon]')];
    return {
      height: bar.getBoundingClientRect().height,
      iconed: icons.every((e) => e.firstElementChild && e.firstElementChild.matches('svg.icon')),
      count: icons.length,
      square: icons.filter((e) => e.firstElementChild.dataset.name === 'Square' && e.dataset.icon !== 'Square').map((e) => e.dataset.icon),
      html: document.documentElement.lang,
      title: document.title,
    };
  });
  assert.equal(facts.height, 44);
  assert.ok(facts.count > 10, `only ${facts.count} icons`);
  assert.equal(facts.iconed, true);
  assert.deepEqual(facts.square, [], 'icon names missing from the table');
  assert.equal(facts.html, 'ko');
  assert.equal(facts.title, 'Orvane');
});

test('a failed current_project skips link_rejection and shows nothing', async () => {
  const page = await browser.open({ current_project: { error: 'broken' }, runtime_prepare: { hold: true } });
  await started(page);
  assert.equal((await calls(page, 'link_rejection')).length, 0);
  assert.equal((await noticeOf(page)).kind, 'runtime-busy');
});

test('busy runtime notice is grey; an unreachable server replaces it and outlives the runtime answer', async () => {
  const page = await browser.open({ runtime_prepare: { hold: true } });
  await started(page);
  let n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error, n.hidden], ['실행 환경 준비 중…', 'runtime-busy', false, false]);
  await emit(page, 'home-server', { server: 'https://class.example', reachable: false });
  n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error], ['https://class.example에 연결할 수 없어요', 'server', true]);
  assert.equal(n.title, '홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요.');
  await answer(page, 'runtime_prepare', { value: RUNTIME });
  await until(page, () => document.getElementById('version').title.startsWith('Python'), null, 'runtime answer');
  assert.equal((await noticeOf(page)).kind, 'server');
  await emit(page, 'home-server', { server: 'https://class.example', reachable: true });
  assert.equal((await noticeOf(page)).hidden, true);
});

test('a runtime failure shows the runtime notice in the error style', async () => {
  const page = await browser.open({ runtime_prepare: { error: 'unpack node: <disk full>' } });
  await until(page, () => document.getElementById('status').dataset.kind === 'runtime', null, 'runtime notice');
  const n = await noticeOf(page);
  assert.equal(n.text, '실행 환경 준비 실패: unpack node: <disk full>');
  assert.equal(n.error, true);
});

test('download notices: grey progress, 8 s timers, red failure, a new start cancels the old timer', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'download', { state: 'started', name: 'a.zip' });
  let n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error], ['내려받는 중 · a.zip', 'download', false]);
  await page.clock.runFor(20000);
  assert.equal((await noticeOf(page)).text, '내려받는 중 · a.zip', 'started stays until its end');

  await emit(page, 'download', { state: 'done', name: 'a.zip' });
  n = await noticeOf(page);
  assert.deepEqual([n.text, n.error], ['다운로드 폴더에 저장했어요 · a.zip', false]);
  await page.clock.runFor(5000);
  await emit(page, 'download', { state: 'started', name: '' });
  await page.clock.runFor(5000); // past the first timer's 8 s
  assert.equal((await noticeOf(page)).text, '내려받는 중', 'the cancelled timer must not clear it');

  await emit(page, 'download', { state: 'failed', name: 'b.pdf' });
  n = await noticeOf(page);
  assert.deepEqual([n.text, n.error], ['내려받지 못했어요 · b.pdf', true]);
  await page.clock.runFor(7900);
  assert.equal((await noticeOf(page)).hidden, false);
  await page.clock.runFor(200);
  assert.equal((await noticeOf(page)).hidden, true);
});

test('a view loaded again after its process ended gives a grey notice for 8 s', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'view-restored', { view: 'main' });
  let n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error], ['화면이 멈춰서 다시 불러왔어요', 'restored', false]);
  await page.clock.runFor(5000);
  await emit(page, 'view-restored', { view: 'web' });
  await page.clock.runFor(5000); // past the first notice's 8 s
  n = await noticeOf(page);
  assert.deepEqual([n.text, n.hidden], ['홈 화면이 멈춰서 다시 불러왔어요', false]);
  await page.clock.runFor(3100);
  assert.equal((await noticeOf(page)).hidden, true);
});

test('a page loaded again says its terminals ended with the old one', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'view-restored', { view: 'main', terminals: 2 });
  const n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error],
    ['화면이 멈춰서 다시 불러왔어요 · 열려 있던 터미널은 종료됐어요', 'restored', false]);
  await emit(page, 'view-restored', { view: 'main', terminals: 0 });
  assert.equal((await noticeOf(page)).text, '화면이 멈춰서 다시 불러왔어요');
});

test('a timed notice clears only while it still owns the notice', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'download', { state: 'done', name: '' });
  await emit(page, 'link-rejected', { notice: '열 수 없는 링크예요', error: 'server not allowed' });
  await page.clock.runFor(9000);
  const n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.title, n.error], ['열 수 없는 링크예요', 'link', 'server not allowed', true]);
});

test('update-state: manual progress texts, 6 s timers, silent automatic checks, ready button', async () => {
  const page = await browser.open({ update_install: { error: 'install: bad signature' } });
  await started(page);
  const version = () => page.evaluate(() => document.getElementById('version').disabled);

  await emit(page, 'update-state', { status: 'checking', version: null, message: null, manual: false });
  assert.equal((await noticeOf(page)).kind === 'update', false, 'automatic check is silent');
  assert.equal(await version(), true);

  await emit(page, 'update-state', { status: 'checking', manual: true });
  let n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.error], ['업데이트 확인 중…', 'update', true]);

  await emit(page, 'update-state', { status: 'uptodate', version: '0.2.15', manual: true });
  n = await noticeOf(page);
  assert.deepEqual([n.text, n.error], ['최신 버전이에요 (v0.2.15)', true]);
  assert.equal(await version(), false);
  await page.clock.runFor(5900);
  assert.equal((await noticeOf(page)).hidden, false);
  await page.clock.runFor(200);
  assert.equal((await noticeOf(page)).hidden, true);

  await emit(page, 'update-state', { status: 'failed', manual: true });
  assert.equal((await noticeOf(page)).text, '업데이트 확인 실패: ');
  await emit(page, 'update-state', { status: 'downloading', version: '0.3.0', manual: true });
  assert.equal((await noticeOf(page)).text, 'v0.3.0 받는 중… 받으면 "다시 시작" 버튼이 나와요');
  await page.clock.runFor(7000);
  assert.equal((await noticeOf(page)).hidden, false, 'downloading has no timer; the failed timer was cancelled');

  await emit(page, 'update-state', { status: 'ready', version: '0.3.0', manual: false });
  const button = await page.evaluate(() => {
    const b = document.getElementById('update');
    return { hidden: b.hidden, disabled: b.disabled, text: b.textContent, title: b.title, icon: b.firstElementChild?.dataset.name };
  });
  assert.deepEqual(button, {
    hidden: false, disabled: false, text: 'v0.3.0 업데이트 · 다시 시작', icon: 'Download',
    title: 'Orvane 0.3.0이 준비됐어요. 다시 시작하면 적용돼요 (작업 폴더는 그대로예요). 그냥 두면 앱을 닫을 때 적용돼요.',
  });
  assert.equal((await noticeOf(page)).hidden, true, 'ready clears the update notice');

  await page.click('#update');
  await until(page, () => document.getElementById('status').dataset.kind === 'update', null, 'install failure');
  assert.equal((await noticeOf(page)).text, '업데이트 실패: install: bad signature');
  assert.equal(await page.evaluate(() => document.getElementById('update').hidden), true);
  assert.equal((await calls(page, 'update_install')).length, 1);
});

test('the version button asks for a check and shows its failure', async () => {
  const page = await browser.open({ update_check: { error: 'no endpoint' } });
  await started(page);
  await page.click('#version');
  await until(page, () => document.getElementById('status').dataset.kind === 'update', null, 'check failure');
  assert.equal((await noticeOf(page)).text, '업데이트 확인 실패: no endpoint');
});

test('tabs: home while home calls go_home; other tabs switch and tell set_view', async () => {
  const page = await browser.open();
  await started(page);
  await page.click('.tab[data-view="home"]');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'go_home'), null, 'go_home');
  assert.equal((await calls(page, 'set_view')).length, 0);

  await page.click('.tab[data-view="workspace"]');
  await until(page, () => window.__stub.calls.some((c) => c.name === 'set_view'), null, 'set_view');
  assert.deepEqual((await calls(page, 'set_view')).map((c) => c.args), [{ view: 'workspace' }]);
  const shown = await page.evaluate(() => ({
    home: document.getElementById('home-view').hidden,
    ws: document.getElementById('workspace-view').hidden,
    active: [...document.querySelectorAll('.tab.active')].map((t) => t.dataset.view),
    title: document.getElementById('workspace-empty-title').textContent,
    body: document.getElementById('workspace-empty-body').textContent.replace(/\s+/g, ' '),
    bold: [...document.querySelectorAll('#workspace-empty-body b')].map((b) => b.textContent),
    goHome: document.getElementById('go-home').hidden,
  }));
  assert.deepEqual(shown, {
    home: true, ws: false, active: ['workspace'], title: '열린 작업 공간이 없어요',
    body: '홈에서 개발 활동의 작업 공간 열기를 누르거나, 웹에서 그 활동의 Orvane desktop에서 열기를 누르면 그 활동의 작업 폴더와 터미널이 여기에 열려요.',
    bold: ['작업 공간 열기', 'Orvane desktop에서 열기'], goHome: false,
  });

  await page.click('#go-home');
  await until(page, () => window.__stub.calls.filter((c) => c.name === 'set_view').length === 2, null, 'home');
  assert.deepEqual((await calls(page, 'set_view')).map((c) => c.args.view), ['workspace', 'home']);
  assert.equal((await calls(page, 'go_home')).length, 1);
});

test('a refused link at start shows its notice; project-opened null goes home and logs the start page', async () => {
  const page = await browser.open({ link_rejection: { value: { notice: '허용되지 않은 서버예요', error: 'server not allowed' } } });
  await started(page);
  let n = await noticeOf(page);
  assert.deepEqual([n.text, n.kind, n.title], ['허용되지 않은 서버예요', 'link', 'server not allowed']);
  await page.evaluate(() => window.__stub.script.link_rejection = { value: null });
  await emit(page, 'project-opened', null);
  await until(page, () => window.__stub.calls.some((c) => c.name === 'set_view'), null, 'set_view');
  const logs = (await calls(page, 'log_ui_event')).map((c) => c.args.message);
  assert.ok(logs.includes('link-opened (start page) view=home'), logs.join('|'));
  assert.deepEqual((await calls(page, 'set_view')).map((c) => c.args), [{ view: 'home' }]);
  n = await noticeOf(page);
  assert.notEqual(n.kind, 'link', 'an opened link clears the link notice');
});
