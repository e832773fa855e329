// The workspace view: the open sequence, its serialisation, its failures
// and the rendering of the opened activity.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  answer, callNames, calls, count, emit, opened, startBrowser, started, until, waitCount, workspaceInfo,
} from './harness.js';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const logs = async (page) => (await calls(page, 'log_ui_event')).map((c) => c.args.message);
const waitLog = (page, message) => until(
  page, (m) => window.__stub.calls.some((c) => c.name === 'log_ui_event' && c.args.message === m), message, message,
);
const view = (page) => page.evaluate(() => {
  const $ = (id) => document.getElementById(id);
  return {
    chip: $('project-chip').hidden ? null : $('project-chip').textContent,
    chipTitle: $('project-chip').title,
    workspace: $('workspace').textContent,
    workspaceTitle: $('workspace').title,
    terminalPath: $('terminal-path').textContent,
    open: !$('workspace-open').hidden,
    emptyTitle: $('workspace-empty').hidden ? null : $('workspace-empty-title').textContent,
    emptyBody: $('workspace-empty-body').textContent,
    emptyBodyElements: $('workspace-empty-body').children.length,
    goHome: !$('go-home').hidden,
    hosts: document.querySelectorAll('#terminals .term-host').length,
    visibleHosts: document.querySelectorAll('#terminals .term-host:not([hidden])').length,
    frames: document.querySelectorAll('#preview-frames iframe.preview-frame').length,
    focus: document.activeElement && document.activeElement.id,
    chat: [...document.querySelectorAll('#chat-log .msg')].map((m) => m.textContent.trim()),
  };
});

test('project-opened with the workspace view runs the whole open sequence', async () => {
  const page = await browser.open({ dev_ensure: { hold: true } });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await waitCount(page, 'dev_ensure', 1);
  await waitCount(page, 'preview_target', 1);
  await waitCount(page, 'team_state', 1);

  const names = await callNames(page);
  const at = (name, nth = 0) => names.reduce((found, n, i) => (n === name ? [...found, i] : found), [])[nth];
  assert.ok(at('set_view') < at('workspace_open'), 'set_view before workspace_open');
  for (const later of ['agent_history', 'team_start', 'dev_ensure', 'preview_target']) {
    assert.ok(at('workspace_open') < at(later), `workspace_open before ${later}`);
  }
  assert.ok(at('team_start') < at('team_state'), 'team_start before team_state');
  assert.equal(await count(page, 'preview_target'), 1, 'one check at render while dev_ensure is pending');

  const dir = '/ws/p1/a1';
  assert.deepEqual((await calls(page, 'set_view')).map((c) => c.args), [{ view: 'workspace' }]);
  assert.deepEqual((await calls(page, 'workspace_open')).map((c) => c.args), [{}]);
  assert.deepEqual((await calls(page, 'agent_history')).map((c) => c.args), [{ conversation: 'a1', dir }]);
  const [teamStart] = await calls(page, 'team_start');
  assert.deepEqual(Object.keys(teamStart.args).sort(), ['activityId', 'dir', 'projectId', 'system', 'title']);
  assert.equal(teamStart.args.activityId, 'a1');
  assert.equal(teamStart.args.projectId, 'p1');
  assert.equal(teamStart.args.dir, dir);
  assert.equal(teamStart.args.title, '활동 a1');
  assert.ok(teamStart.args.system.length > 20);
  assert.deepEqual((await calls(page, 'team_state')).map((c) => c.args), [{ activityId: 'a1' }]);
  assert.deepEqual((await calls(page, 'dev_ensure')).map((c) => c.args), [{ dir }]);
  assert.deepEqual((await calls(page, 'preview_target')).map((c) => c.args), [{ dir }]);
  const lines = await logs(page);
  assert.ok(lines.includes('link-opened 웹 앱 › a1 view=workspace'), lines.join('|'));
  assert.ok(lines.includes(`workspace-open a1 ${dir}`), lines.join('|'));
  assert.ok(at('workspace_open') < names.lastIndexOf('log_ui_event'));

  await answer(page, 'dev_ensure', { value: { status: 'running' } });
  await waitCount(page, 'preview_target', 2);

  const v = await view(page);
  assert.equal(v.chip, '웹 앱 › 활동 a1');
  assert.equal(v.chipTitle, '작업 공간: 웹 앱 › 활동 a1');
  assert.equal(v.workspace, '웹 앱 › 활동 a1');
  assert.equal(v.workspaceTitle, dir);
  assert.equal(v.terminalPath, `${dir} · Python 3.11.2 · Node 22.12.0`);
  assert.equal(v.open, true);
  assert.equal(v.emptyTitle, null);
  assert.deepEqual([v.hosts, v.visibleHosts, v.frames], [1, 1, 1]);
  assert.equal(v.focus, 'chat-input');
  assert.deepEqual(page.errors ?? [], []);
});

test('opening the same activity again keeps its state and skips the history restore', async () => {
  const history = [
    { role: 'user', content: '버튼을 만들어 줘' },
    { role: 'assistant', content: '**만들었어요**' },
  ];
  const page = await browser.open({ agent_history: { value: history } });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await until(page, () => document.querySelectorAll('#chat-log .msg').length === 2, null, 'restored chat');
  await waitCount(page, 'preview_target', 2);

  await emit(page, 'project-opened', opened('a1'));
  await waitCount(page, 'team_state', 2);
  await waitCount(page, 'dev_ensure', 2);
  await waitCount(page, 'preview_target', 4);
  assert.equal(await count(page, 'agent_history'), 1);
  assert.equal(await count(page, 'team_start'), 2);
  const v = await view(page);
  assert.deepEqual(v.chat, ['버튼을 만들어 줘', '만들었어요']);
  assert.deepEqual([v.hosts, v.frames], [1, 1]);
  const bold = await page.evaluate(() => document.querySelector('#chat-log strong')?.textContent);
  assert.equal(bold, '만들었어요', 'assistant text is drawn from Markdown');
});

test('two quick opens run one after the other, each showing what workspace_open answers then', async () => {
  const page = await browser.open({ workspace_open: { hold: true } });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await emit(page, 'project-opened', opened('a2'));
  await waitCount(page, 'workspace_open', 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await count(page, 'workspace_open'), 1, 'the second open waits for the first');
  assert.equal(await count(page, 'set_view'), 1);
  let v = await view(page);
  assert.equal(v.emptyTitle, '작업 공간 준비 중…');
  assert.equal(v.emptyBody, '활동의 작업 폴더와 실행 환경을 준비하고 있어요.');
  assert.equal(v.goHome, false);

  await answer(page, 'workspace_open', { value: workspaceInfo('a1') });
  await waitCount(page, 'workspace_open', 2);
  assert.equal(await count(page, 'set_view'), 2);
  await answer(page, 'workspace_open', { value: workspaceInfo('a2') });
  await waitLog(page, 'workspace-open a2 /ws/p1/a2');
  v = await view(page);
  assert.equal(v.chip, '웹 앱 › 활동 a2');
  assert.deepEqual([v.hosts, v.visibleHosts, v.frames], [2, 1, 2]);
  const order = (await logs(page)).filter((l) => l.startsWith('workspace-open'));
  assert.deepEqual(order, ['workspace-open a1 /ws/p1/a1', 'workspace-open a2 /ws/p1/a2']);
  assert.deepEqual((await calls(page, 'agent_history')).map((c) => c.args.conversation), ['a1', 'a2']);
});

test('a failed runtime ends every open with the fixed message', async () => {
  const page = await browser.open({ runtime_prepare: { error: 'unpack: no space' } });
  await until(page, () => document.getElementById('status').dataset.kind === 'runtime', null, 'runtime notice');
  await emit(page, 'project-opened', opened('a1'));
  await until(page, () => document.getElementById('workspace-empty-title').textContent === '작업 공간을 열 수 없어요', null, 'failure');
  const v = await view(page);
  assert.equal(v.emptyBody, '실행 환경 준비에 실패했어요. 앱을 다시 실행해 주세요.');
  assert.equal(v.goHome, true);
  assert.equal(v.chip, null);
  assert.equal(await count(page, 'workspace_open'), 0);
  assert.equal(await page.evaluate(() => document.getElementById('status').textContent), '실행 환경 준비 실패: unpack: no space');
});

test('a workspace_open error is shown as text and leaves no current activity', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>폴더</b>를 만들 수 없어요 & "왜"';
  const page = await browser.open({ workspace_open: [{ value: workspaceInfo('a1') }, { error: evil }] });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await waitLog(page, 'workspace-open a1 /ws/p1/a1');
  assert.equal((await view(page)).chip, '웹 앱 › 활동 a1');
  await emit(page, 'project-opened', opened('a9'));
  await until(page, () => document.getElementById('workspace-empty-title').textContent === '작업 공간을 열 수 없어요', null, 'failure');
  const v = await view(page);
  assert.equal(v.emptyBody, evil);
  assert.equal(v.emptyBodyElements, 0, 'no markup made it into the page');
  assert.equal(v.goHome, true);
  assert.equal(v.chip, null);
  assert.equal(v.open, false);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Switching back to the workspace shows the empty state of no activity.
  await page.click('.tab[data-view="home"]');
  await page.click('.tab[data-view="workspace"]');
  await until(page, () => document.getElementById('workspace-empty-title').textContent === '열린 작업 공간이 없어요', null, 'no activity');
});

test('empty project and activity names read "프로젝트 › 활동"', async () => {
  const page = await browser.open({ workspace_open: { value: workspaceInfo('a1', { projectName: '', activityName: '' }) } });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await waitLog(page, 'workspace-open a1 /ws/p1/a1');
  const v = await view(page);
  assert.equal(v.chip, '프로젝트 › 활동');
  assert.equal(v.chipTitle, '작업 공간: 프로젝트 › 활동');
  assert.equal(v.workspace, '프로젝트 › 활동');
});

test('failures of the background steps are logged and the preview still checks', async () => {
  const page = await browser.open({
    agent_history: { error: 'read chat.json: bad json' },
    team_start: { error: 'team: offline' },
    dev_ensure: { error: 'npm install failed' },
  });
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await waitLog(page, 'dev-ensure a1 failed: npm install failed');
  await waitLog(page, 'team-start a1 failed: team: offline');
  await waitLog(page, 'chat-restore a1 failed: read chat.json: bad json');
  await waitCount(page, 'preview_target', 2);
  assert.equal(await count(page, 'team_state'), 0);
});

test('an opened project answered at start opens once the runtime is ready', async () => {
  const page = await browser.open({ current_project: { value: opened('a1') }, runtime_prepare: { hold: true } });
  await started(page);
  await waitCount(page, 'set_view', 1);
  assert.equal(await count(page, 'workspace_open'), 0, 'waits for the runtime');
  assert.ok((await callNames(page)).includes('link_rejection'));
  await answer(page, 'runtime_prepare', { value: (await import('./harness.js')).RUNTIME });
  await waitLog(page, 'workspace-open a1 /ws/p1/a1');
  assert.equal((await view(page)).chip, '웹 앱 › 활동 a1');
});

test('a project opened for the home view switches to home without opening', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'project-opened', opened('a1', 'home'));
  await waitCount(page, 'set_view', 1);
  assert.deepEqual((await calls(page, 'set_view')).map((c) => c.args), [{ view: 'home' }]);
  assert.equal(await count(page, 'workspace_open'), 0);
  assert.ok((await logs(page)).includes('link-opened 웹 앱 › a1 view=home'));
});

test('keys typed into a terminal whose session has not started are dropped', async () => {
  const page = await browser.open();
  await started(page);
  await emit(page, 'project-opened', opened('a1'));
  await waitLog(page, 'workspace-open a1 /ws/p1/a1');
  await page.click('#toggle-terminal');
  await until(page, () => !document.getElementById('terminal-drawer').hidden
    && document.querySelector('.term-host textarea'), null, 'terminal attached');
  assert.equal(await page.evaluate(() => document.getElementById('toggle-terminal').classList.contains('active')), true);
  await page.focus('.term-host textarea');
  await page.keyboard.type('ls');
  await page.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await count(page, 'pty_write'), 0);
  await page.click('#close-terminal');
  assert.equal(await page.evaluate(() => document.getElementById('terminal-drawer').hidden), true);
});
